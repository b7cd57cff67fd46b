#pragma once

#include "engine/IrLibrary.h"
#include "engine/ProcessorBase.h"

#include <atomic>
#include <memory>

namespace quorvane
{

/** Renders one loudspeaker layout for headphones: input channel i is speaker i of the layout,
    convolved with its left-ear and right-ear responses; all ear signals are summed into channels
    0 and 1, with no latency. When bypassed, the first two input channels pass instead,
    crossfaded over 50 ms. */
class BinauralProcessor : public ProcessorBase
{
public:
    explicit BinauralProcessor (SpeakerLayoutID id);
    ~BinauralProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    /** Renders in place. A buffer with a single channel gets the left ear only; see the
        definition for blocks larger than prepared and for an unprepared renderer. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorBase::processBlock;
    /** Renders no speaker until the next prepareToPlay; keeps its memory. */
    void reset() override;

    /** Any thread; takes effect at the next block. */
    void setBypassed (bool shouldBeBypassed);

    /** The convolution behind the renderer: speakers in, two ears out. */
    class Convolution;

private:
    BinauralProcessor (SpeakerLayoutID id, std::unique_ptr<Convolution> convolution);
    friend std::unique_ptr<BinauralProcessor> createReferenceBinauralProcessor (SpeakerLayoutID);

    int numInputChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept;
    void clearChannelsWithoutSpeaker (juce::AudioBuffer<float>& buffer, int start, int n) const noexcept;
    void render (juce::AudioBuffer<float>& buffer, int start, int n, bool off) noexcept;

    std::unique_ptr<Convolution> convolution;
    juce::dsp::DryWetMixer<float> dryWetMixer;
    std::atomic<bool> bypassed { false };
    double wetMixProportion = 1.0;
    juce::AudioBuffer<float> stereoBuffer;
    juce::AudioBuffer<float> silence;           // stands in for speaker channels the buffer lacks
    std::vector<const float*> speakerChannels; // one per speaker of the layout
    const SpeakerLayoutID speakerLayoutId;
    const int numSpeakers; // the layout's speaker count, fixed for the instance's life

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralProcessor)
};

/** The same renderer on two JUCE convolution engines per speaker, as the program rendered before
    its partitioned engine: slower, and kept as the reference that engine is checked against. */
std::unique_ptr<BinauralProcessor> createReferenceBinauralProcessor (SpeakerLayoutID id);

} // namespace quorvane
