#pragma once

#include "model/SpeakerIds.h"

#include <vector>

namespace quorvane
{

/** Where a catalogue speaker stands, seen from the listener, in degrees: azimuth from straight
    ahead, positive to the listener's right; elevation positive upwards. Low-frequency speakers
    carry only the band below the crossover. Free of JUCE, so that the build tool that renders the
    impulse responses takes its directions from here too. */
struct SpeakerDirection
{
    SpeakerID id;
    const char* label; // the enumerator's name
    const char* badge; // the short name on the speaker's icon and in the names of its responses
    double azimuthDegrees;
    double elevationDegrees;
    bool lowFrequencyOnly;
};

/** Every speaker but Invalid, in id order. */
const std::vector<SpeakerDirection>& getSpeakerDirections();

/** Throws std::out_of_range for Invalid or an unknown value. */
const SpeakerDirection& getSpeakerDirection (SpeakerID id);

} // namespace quorvane
