/*
 * Builds a test mix in which each channel in turn carries one darkened-noise burst, with a silent
 * stretch after the last burst. Bursts start half a second apart. At 48 kHz with 12 channels the
 * buffer is 12 × 24000 + 36000 = 324000 samples (6.75 s), and the last burst starts at sample
 * 264000.
 */
#include "DemoSignal.h"

#include <cmath>

namespace quorvane::render
{

juce::AudioBuffer<float> createDemoSignal (int numChannels, double sampleRate)
{
    constexpr double spacingSeconds = 0.5;
    constexpr double burstSeconds = 0.35;
    constexpr double rampSeconds = 0.02; // raised-cosine edges: the bursts themselves must not click
    constexpr double tailSeconds = 0.75; // room for the last burst's reverberation
    constexpr float level = 0.25f;       // -12 dBFS peaks

    const auto spacing = static_cast<int> (spacingSeconds * sampleRate);
    const auto burst = static_cast<int> (burstSeconds * sampleRate);
    const auto ramp = juce::jmax (1, static_cast<int> (rampSeconds * sampleRate));
    const auto length = numChannels * spacing + static_cast<int> (tailSeconds * sampleRate);

    juce::AudioBuffer<float> buffer (numChannels, length);
    buffer.clear();
    // One generator feeds every channel in order, so each channel's noise depends on the channels
    // before it; reordering the loop changes the samples.
    juce::Random random (0x5a454d);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch, ch * spacing);
        auto lowPassed = 0.0f;

        for (int i = 0; i < burst; ++i)
        {
            // edge is the distance to the nearer end of the burst. ramp is at least one sample, so
            // the division below is never by zero, even at very low sample rates.
            const auto edge = std::min (i, burst - 1 - i);
            const auto envelope = edge >= ramp ? 1.0f
                                               : 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * static_cast<float> (edge) / static_cast<float> (ramp));
            // Gently darkened white noise: easier on the ear than white, still broadband.
            const auto white = random.nextFloat() * 2.0f - 1.0f;
            // One-pole low-pass with coefficient 0.5, mixed below with half the white noise
            // itself.
            lowPassed += 0.5f * (white - lowPassed);
            samples[i] = level * envelope * (0.5f * white + lowPassed);
        }
    }

    return buffer;
}

} // namespace quorvane::render
