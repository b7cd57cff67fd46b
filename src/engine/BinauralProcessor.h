#pragma once

#include "engine/ResponseSet.h"
#include "model/HeadPose.h"

#include <juce_dsp/juce_dsp.h>
#include "engine/ProcessorBase.h"

#include <atomic>
#include <memory>

namespace quorvane
{

/** Renders one loudspeaker layout for headphones: input channel i is speaker i of the layout,
    convolved with its left-ear and right-ear responses; all ear signals are summed into channels
    0 and 1, with no latency. When bypassed, the first two input channels pass instead,
    crossfaded over 50 ms.

    It is handed the responses it renders (one pair per speaker), and can be handed others while
    it runs (exchangeResponses), which come in through a crossfade instead of a rebuild. */
class BinauralProcessor : public ProcessorBase
{
public:
    /** The convolution behind the renderer: speakers in, two ears out. */
    class Convolution
    {
    public:
        virtual ~Convolution() = default;

        /** Builds everything for the responses before replacing anything, so that a throw (a
            response that cannot be used) leaves the previous state in place. */
        virtual void prepare (const ResponseSet& responses, double sampleRate, int maximumBlockSize) = 0;
        /** From now on renders no speaker (getNumSpeakers() is 0). */
        virtual void reset() = 0;
        virtual int getNumSpeakers() const noexcept = 0;
        /** Replaces `left` and `right` with the ear sums of getNumSpeakers() inputs, n samples.
            The ears may be the memory of inputs 0 and 1: the renderer writes them in place. */
        virtual void render (const float* const* inputs, float* left, float* right, int n) noexcept = 0;
        /** Off the audio thread: starts crossfading to `responses` over `fadeSamples`; false when
            it cannot (not prepared, an exchange still under way, responses longer than the
            prepared ones). */
        virtual bool exchange (const ResponseSet&, double /*sampleRate*/, int /*maximumBlockSize*/, int /*fadeSamples*/) { return false; }
        /** Audio thread, before render: where the listener's head points. Only a head-tracked
            convolution listens. */
        virtual void setHeadOrientation (const Quaternion& /*head*/) noexcept {}
    };

    /** Renders `responses` with the partitioned engine. */
    explicit BinauralProcessor (ResponseSet responses);
    BinauralProcessor (ResponseSet responses, std::unique_ptr<Convolution> convolution);
    ~BinauralProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    /** Renders in place: the ears replace channels 0 and 1, the other channels are cleared.
        Blocks are at most the prepared length and have at least two channels (the owner breaks
        longer host blocks into pieces); anything else comes out silent. Unprepared, the dry pair
        passes while bypassed and is silenced otherwise. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorBase::processBlock;
    /** Renders no speaker until the next prepareToPlay; keeps its memory. */
    void reset() override;

    /** Any thread; takes effect at the next block. */
    void setBypassed (bool shouldBeBypassed);

    /** Audio thread, or before prepareToPlay: the head's orientation for the blocks from now on
        (an engine prepared after this starts there, with no crossfade). Ignored unless the
        convolution follows the head. */
    void setHeadOrientation (const Quaternion& head) noexcept { convolution->setHeadOrientation (head); }

    /** Off the audio thread, while prepared: crossfades to `responses` (one pair per speaker, no
        longer than the current ones) over `fadeSeconds`, with no fade to silence. False, changing
        nothing, when that cannot be done now (see Convolution::exchange): the caller then tries
        again later or rebuilds. */
    bool exchangeResponses (ResponseSet responses, double fadeSeconds);

private:
    int numInputChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept;
    void clearChannelsWithoutSpeaker (juce::AudioBuffer<float>& buffer, int n) const noexcept;

    std::unique_ptr<Convolution> convolution;
    ResponseSet responses;
    juce::dsp::DryWetMixer<float> dryWetMixer;
    std::atomic<bool> bypassed { false };
    double preparedSampleRate = 0.0;
    juce::AudioBuffer<float> silence;           // stands in for speaker channels the buffer lacks; its length is the prepared one
    std::vector<const float*> speakerChannels; // one per speaker of the layout
    const int numSpeakers; // the layout's speaker count, fixed for the instance's life

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralProcessor)
};

} // namespace quorvane
