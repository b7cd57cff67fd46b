#pragma once

#include "engine/IrLibrary.h"
#include "engine/ProcessorBase.h"

#include <atomic>

namespace quorvane
{

/** Renders one loudspeaker layout for headphones: input channel i is speaker i of the layout,
    convolved with its left-ear and right-ear responses; all ear signals are summed into channels
    0 and 1. When bypassed, the first two input channels pass instead, crossfaded over 50 ms. */
class BinauralProcessor : public ProcessorBase
{
public:
    explicit BinauralProcessor (SpeakerLayoutID id);

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    /** Renders in place. A buffer with a single channel gets the left ear only; see the
        definition for blocks larger than prepared and for an unprepared renderer. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorBase::processBlock;
    void reset() override;

    /** Any thread; takes effect at the next block. */
    void setBypassed (bool shouldBeBypassed);

private:
    int numInputChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept;
    void clearChannelsWithoutSpeaker (juce::AudioBuffer<float>& buffer, int start, int n) const noexcept;
    void render (juce::AudioBuffer<float>& buffer, int start, int n, bool off) noexcept;

    ConvolverList convolvers;
    juce::dsp::DryWetMixer<float> dryWetMixer;
    std::atomic<bool> bypassed { false };
    double wetMixProportion = 1.0;
    juce::AudioBuffer<float> monoBuffer;
    juce::AudioBuffer<float> stereoBuffer;
    const SpeakerLayoutID speakerLayoutId;
    const int numSpeakers; // the layout's speaker count, fixed for the instance's life

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralProcessor)
};

} // namespace quorvane
