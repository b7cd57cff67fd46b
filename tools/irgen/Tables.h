#pragma once

#include "model/LayoutCatalogue.h"
#include "model/SpeakerDirections.h"

#include <string>
#include <vector>

namespace irgen
{

/** The speakers and layouts are the plug-in's own catalogue (src/model, free of JUCE): the layout
    rows decide which speaker stands at each position, how many layouts there are and what their
    responses are called; the speaker table decides each speaker's direction. */
using quorvane::LayoutDefinition;
using quorvane::SpeakerDirection;

/** Every layout, in SpeakerLayoutID order. */
const std::vector<LayoutDefinition>& layouts();

/** "Stereo_01_L_wav" for position 0 of Stereo. */
std::string resourceName (const LayoutDefinition& layout, std::size_t positionIndex);

/** "Stereo_01_L.wav": the file the resource is made from. */
std::string fileName (const LayoutDefinition& layout, std::size_t positionIndex);

} // namespace irgen
