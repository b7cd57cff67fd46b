#pragma once

#include "engine/PartitionedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quorvane
{

/** Convolves input delayed by `delay` samples: y(t) = Σ h(τ)·x(t − delay − τ), for the parts of
    responses that begin that late. Since its output depends only on input at least `delay`
    samples old, it is computed ahead, in whole chunks of its engine's head size (at most
    `delay`), so it costs what blocks of that size cost whatever the host's block size, and adds
    no latency. An exchange fades in from the engine's next chunk: at most two chunks later than
    in a zero-latency engine. */
class DelayedConvolver
{
public:
    /** `responses` share a scheme whose head size is at most `delay`. Not on the audio thread. */
    void prepare (std::vector<std::shared_ptr<const ResponseSpectra>> responses, int delay, int maximumBlockSize);
    void reset() noexcept;

    /** Adds the ears of n samples to `left` and `right`. `inputs`: getNumInputs() channels. */
    void process (const float* const* inputs, float* left, float* right, int n) noexcept;

    bool exchangeNow (const std::vector<std::shared_ptr<const ResponseSpectra>>& incoming, int fadeSamples) noexcept
    {
        return engine.exchangeNow (incoming, fadeSamples);
    }
    bool isExchanging() const noexcept { return engine.isExchanging(); }
    int getNumInputs() const noexcept { return engine.getNumInputs(); }

private:
    PartitionedConvolver engine;
    int delay = 0, chunk = 0;
    juce::AudioBuffer<float> inputRing, outputRing;
    std::vector<const float*> chunkInputs;
    std::int64_t inputWritten = 0, outputProduced = 0, outputRead = 0;
};

} // namespace quorvane
