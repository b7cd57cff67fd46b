#pragma once

#include "model/SpeakerIds.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane
{

/** One speaker position. Copies share nothing but the static icon data. */
struct Speaker
{
    SpeakerID id = SpeakerID::Invalid;
    std::function<juce::Image()> enabledIcon;  ///< drawn while the speaker is heard
    std::function<juce::Image()> disabledIcon; ///< drawn while solo/mute silences it
    /** Icon centre relative to the picture centre, in pixels of a 480-pixel-high picture;
        x grows to the listener's right, y downwards, the listener faces up. */
    juce::Point<float> position;
    juce::String label; ///< unique short key, also used in saved solo/mute state
};

/** One layout: element i of `speakers` is fed by input channel i. */
struct SpeakerLayout
{
    SpeakerLayoutID id = SpeakerLayoutID::Invalid;
    std::vector<Speaker> speakers;
    juce::String name; ///< display name; also the parameter text and the saved-state key
};

std::vector<Speaker> createSpeakerDefs();
std::vector<SpeakerLayout> createSpeakerLayoutDefs();

/** The catalogues, built once on first use (thread-safe) and immutable afterwards. The speaker
    catalogue is always complete before the layout catalogue, which copies speakers out of it. */
const std::vector<Speaker>& getSpeakers();
const std::vector<SpeakerLayout>& getSpeakerLayouts();

inline const std::vector<Speaker>& speakerDefs = getSpeakers();
inline const std::vector<SpeakerLayout>& speakerLayoutDefs = getSpeakerLayouts();

// Lookups never fail: a miss yields the catalogue's Invalid record (never a copy).
const Speaker& getSpeaker (SpeakerID id);
const Speaker& getSpeaker (const std::vector<Speaker>& speakers, SpeakerID id);
const Speaker& getSpeaker (const juce::String& label);
const Speaker& getSpeaker (const std::vector<Speaker>& speakers, const juce::String& label);

const SpeakerLayout& getSpeakerLayout (SpeakerLayoutID id);
const SpeakerLayout& getSpeakerLayout (const std::vector<SpeakerLayout>& layouts, SpeakerLayoutID id);
const SpeakerLayout& getSpeakerLayout (const juce::String& name);
const SpeakerLayout& getSpeakerLayout (const std::vector<SpeakerLayout>& layouts, const juce::String& name);

/** Every layout but Invalid, in catalogue order. Any other edition gets an empty list. */
std::vector<SpeakerLayout> getValidSpeakerLayouts (Edition edition);

/** Every layout but Invalid that needs at most `maxChannels` input channels, in catalogue order. */
std::vector<SpeakerLayout> getSupportedSpeakerLayouts (int maxChannels);


} // namespace quorvane
