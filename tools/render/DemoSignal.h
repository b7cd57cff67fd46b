#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvane::render
{

/** A test mix in which a short noise burst plays from channel 1, then channel 2, and so on: with
    a layout chosen, the burst walks around every speaker in the layout's order. Fixed seed, so
    the same arguments always give the same samples. */
juce::AudioBuffer<float> createDemoSignal (int numChannels, double sampleRate);

} // namespace quorvane::render
