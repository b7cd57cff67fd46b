/*
 * Scales every channel by the master gain, ramping linearly from the previous block's gain to the
 * target across one block.
 */
#include "engine/GainProcessor.h"

namespace quorvane
{

void GainProcessor::prepareToPlay (double, int)
{
    currentGain = targetGain;
}

void GainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    if (currentGain == targetGain)
    {
        buffer.applyGain (0, numSamples, currentGain);
        return;
    }

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.applyGainRamp (channel, 0, numSamples, currentGain, targetGain);

    // Later blocks start from the target just reached, so each change ramps only once.
    currentGain = targetGain;
}

} // namespace quorvane
