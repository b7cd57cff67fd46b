#pragma once

#include "model/SpeakerDirections.h"

#include <string>
#include <vector>

namespace irgen
{

/** Directions come from the plug-in's speaker catalogue: one table for the picture of a layout
    and for the responses heard from it. */
using quorvane::SpeakerDirection;

/** One position of a layout: the short label that goes into the resource name and the catalogue
    speaker that stands there (the catalogue speaker decides the direction, the short label only
    the name: "L" is L30 in 5.1 but L45 in Quadraphonic). */
struct Position
{
    const char* shortLabel;
    const char* speaker;
};

struct Layout
{
    const char* prefix;       // resource-name prefix, e.g. "_5_1ch"
    std::vector<Position> positions;
};

const std::vector<Layout>& layouts();

/** Direction of a catalogue speaker by its label; throws std::runtime_error for a label that the
    catalogue does not know. */
const SpeakerDirection& findSpeaker (const std::string& speaker);

/** "Stereo_01_L_wav" for position 0 of Stereo. */
std::string resourceName (const Layout& layout, std::size_t positionIndex);

/** "Stereo_01_L.wav": the file the resource is made from. */
std::string fileName (const Layout& layout, std::size_t positionIndex);

} // namespace irgen
