#pragma once

#include <string>
#include <vector>

namespace irgen
{

/** Where a catalogue speaker stands, seen from the listener.

    Azimuth is measured from straight ahead and is positive towards the listener's RIGHT, like the
    speaker catalogue of the plug-in (L30 = -30, Rs110 = +110). Elevation is positive upwards. */
struct SpeakerDirection
{
    const char* speaker;      // catalogue label, e.g. "L30"
    double azimuthDegrees;
    double elevationDegrees;
    bool lowFrequencyOnly;    // LFE, LFEL40, LFER40: 120 Hz low-pass and +10 dB in-band gain
};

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

const std::vector<SpeakerDirection>& speakerDirections();
const std::vector<Layout>& layouts();

/** Direction of a catalogue speaker; throws std::runtime_error for a label that is not in the table. */
const SpeakerDirection& findSpeaker (const std::string& speaker);

/** "Stereo_01_L_wav" for position 0 of Stereo. */
std::string resourceName (const Layout& layout, std::size_t positionIndex);

/** "Stereo_01_L.wav": the file the resource is made from. */
std::string fileName (const Layout& layout, std::size_t positionIndex);

} // namespace irgen
