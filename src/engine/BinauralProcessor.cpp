#include "engine/BinauralProcessor.h"

#include "engine/PartitionedConvolver.h"
#include "engine/ResponseCache.h"

#include <algorithm>

namespace quorvane
{

class BinauralProcessor::Convolution
{
public:
    virtual ~Convolution() = default;

    /** Builds everything for the layout before replacing anything, so that a throw (an invalid
        layout) leaves the previous state in place. */
    virtual void prepare (SpeakerLayoutID id, double sampleRate, int maximumBlockSize) = 0;
    /** From now on renders no speaker (getNumSpeakers() is 0). */
    virtual void reset() = 0;
    virtual int getNumSpeakers() const noexcept = 0;
    /** Replaces `left` and `right` with the ear sums of getNumSpeakers() inputs, n samples. */
    virtual void render (const float* const* inputs, float* left, float* right, int n) noexcept = 0;
};

namespace
{
/** One partitioned engine for the whole layout, its responses shared across the process. */
class PartitionedConvolution final : public BinauralProcessor::Convolution
{
public:
    void prepare (SpeakerLayoutID id, double sampleRate, int maximumBlockSize) override
    {
        const auto& list = GetIRBinaryListOf (id);
        auto spectra = getResponseSpectra (list, sampleRate, PartitionScheme::headSizeFor (maximumBlockSize));
        convolver.prepare (std::move (spectra));
        active = true;
    }

    void reset() override
    {
        convolver.reset();
        active = false;
    }

    int getNumSpeakers() const noexcept override { return active ? convolver.getNumInputs() : 0; }

    void render (const float* const* inputs, float* left, float* right, int n) noexcept override
    {
        convolver.process (inputs, left, right, n);
    }

private:
    PartitionedConvolver convolver;
    bool active = false;
};

/** Two juce::dsp::Convolution engines per speaker; a block is rendered in pieces of at most 8192
    samples, beyond which JUCE's FFT would allocate in every transform. */
class ReferenceConvolution final : public BinauralProcessor::Convolution
{
public:
    static constexpr int maximumEngineBlockSize = 8192;

    void prepare (SpeakerLayoutID id, double sampleRate, int maximumBlockSize) override
    {
        const auto engineBlockSize = std::min (maximumBlockSize, maximumEngineBlockSize);
        auto newEngines = createConvolvers (id, sampleRate, engineBlockSize);
        engines = std::move (newEngines);
        monoBuffer.setSize (1, engineBlockSize);
    }

    void reset() override
    {
        while (! engines.empty())
            engines.pop_back();
    }

    int getNumSpeakers() const noexcept override { return static_cast<int> (engines.size() / 2); }

    void render (const float* const* inputs, float* left, float* right, int n) noexcept override
    {
        const auto pieceSize = monoBuffer.getNumSamples();

        for (int start = 0; start < n; start += pieceSize)
        {
            const auto length = std::min (pieceSize, n - start);
            auto mono = juce::dsp::AudioBlock<float> (monoBuffer).getSubBlock (0, static_cast<size_t> (length));
            float* ears[] = { left + start, right + start };
            std::fill (ears[0], ears[0] + length, 0.0f);
            std::fill (ears[1], ears[1] + length, 0.0f);

            for (int speaker = 0; speaker < getNumSpeakers(); ++speaker)
            {
                const float* channel = inputs[speaker] + start;
                const juce::dsp::AudioBlock<const float> input (&channel, 1, static_cast<size_t> (length));

                for (int ear = 0; ear < 2; ++ear)
                {
                    mono.clear();
                    engines[static_cast<size_t> (2 * speaker + ear)]->process (
                        juce::dsp::ProcessContextNonReplacing<float> (input, mono));
                    juce::FloatVectorOperations::add (ears[ear], monoBuffer.getReadPointer (0), length);
                }
            }
        }
    }

private:
    ConvolverList engines;
    juce::AudioBuffer<float> monoBuffer;
};
} // namespace

BinauralProcessor::BinauralProcessor (SpeakerLayoutID id)
    : BinauralProcessor (id, std::make_unique<PartitionedConvolution>())
{
}

BinauralProcessor::BinauralProcessor (SpeakerLayoutID id, std::unique_ptr<Convolution> c)
    : convolution (std::move (c)),
      speakerLayoutId (id),
      numSpeakers (static_cast<int> (getSpeakerLayout (id).speakers.size()))
{
}

BinauralProcessor::~BinauralProcessor() = default;

std::unique_ptr<BinauralProcessor> createReferenceBinauralProcessor (SpeakerLayoutID id)
{
    return std::unique_ptr<BinauralProcessor> (new BinauralProcessor (id, std::make_unique<ReferenceConvolution>()));
}

const juce::String BinauralProcessor::getName() const
{
    return "BinauralProcessor";
}

/** Work buffers and mixer are prepared for host blocks of up to 8192 samples; a host that
    announces more gets its blocks rendered in pieces of 8192 (see processBlock). The convolution
    is exact for any block size, so the pieces change nothing audible. */
void BinauralProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    constexpr int maximumPieceSize = 8192;
    const auto pieceSize = std::clamp (maximumBlockSize, 1, maximumPieceSize);

    stereoBuffer.setSize (2, pieceSize);
    silence.setSize (1, pieceSize);
    silence.clear();
    speakerChannels.assign (static_cast<size_t> (numSpeakers), nullptr);

    // An invalid layout throws here and leaves the previous engine in place.
    convolution->prepare (speakerLayoutId, sampleRate, pieceSize);

    // The engines add no latency, so the dry pair is mixed undelayed.
    dryWetMixer.setWetLatency (0.0f);
    dryWetMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    dryWetMixer.prepare ({ sampleRate, static_cast<juce::uint32> (pieceSize), 2 });
}

void BinauralProcessor::releaseResources()
{
    reset();
}

/** Blocks longer than the prepared maximum (or than 8192 samples) are rendered in pieces of at most
    that size, so that every sample of the block is rendered; a shorter block is one piece.

    A buffer with fewer than two channels (the graph always gives two, so this is only a guard)
    renders the left ear into channel 0 and treats the missing second dry channel as silence.

    Before the first prepareToPlay there is neither an engine nor a work buffer: channels 0 and 1
    then pass unchanged while bypassed and are silenced while rendering is on, and input channels
    that are no speaker of the layout are cleared, as after reset(). */
void BinauralProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto off = bypassed.load();
    const auto numSamples = buffer.getNumSamples();
    const auto pieceSize = stereoBuffer.getNumSamples();

    if (pieceSize == 0)
    {
        clearChannelsWithoutSpeaker (buffer, 0, numSamples);

        if (! off)
            for (int channel = 0; channel < std::min (buffer.getNumChannels(), 2); ++channel)
                buffer.clear (channel, 0, numSamples);

        return;
    }

    for (int start = 0; start < numSamples; start += pieceSize)
        render (buffer, start, std::min (pieceSize, numSamples - start), off);
}

void BinauralProcessor::reset()
{
    convolution->reset();
}

void BinauralProcessor::setBypassed (bool shouldBeBypassed)
{
    bypassed.exchange (shouldBeBypassed);
}

int BinauralProcessor::numInputChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept
{
    return std::min (getTotalNumInputChannels(), buffer.getNumChannels());
}

void BinauralProcessor::clearChannelsWithoutSpeaker (juce::AudioBuffer<float>& buffer, int start, int n) const noexcept
{
    // The layout's speaker count, not the engine's: without an engine (unprepared or after reset)
    // the speaker channels still form the dry pair, only the extra channels are cleared.
    for (int channel = numSpeakers; channel < numInputChannelsIn (buffer); ++channel)
        buffer.clear (channel, start, n);
}

void BinauralProcessor::render (juce::AudioBuffer<float>& buffer, int start, int n, bool off) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto inputs = numInputChannelsIn (buffer);
    const auto speakers = std::min (convolution->getNumSpeakers(), static_cast<int> (speakerChannels.size()));

    clearChannelsWithoutSpeaker (buffer, start, n);

    // Only the n samples of this block go through the mixer: pushing and mixing the whole work
    // buffer would advance the 50 ms gain ramp by the prepared maximum on every block and make a
    // crossfade jump between short blocks.
    auto stereoBlock = juce::dsp::AudioBlock<float> (stereoBuffer).getSubBlock (0, static_cast<size_t> (n));

    for (int channel = 0; channel < 2; ++channel)
    {
        if (channel < numChannels)
            stereoBuffer.copyFrom (channel, 0, buffer, channel, start, n);
        else
            stereoBuffer.clear (channel, 0, n);
    }

    dryWetMixer.pushDrySamples (stereoBlock);

    if (speakers > 0)
    {
        // Speakers the host delivers no channel for are rendered as silence.
        for (int speaker = 0; speaker < speakers; ++speaker)
            speakerChannels[static_cast<size_t> (speaker)] = speaker < inputs ? buffer.getReadPointer (speaker, start)
                                                                              : silence.getReadPointer (0);

        convolution->render (speakerChannels.data(), stereoBuffer.getWritePointer (0), stereoBuffer.getWritePointer (1), n);
    }
    else
    {
        stereoBlock.clear();
    }

    const auto wet = off ? 0.0 : 1.0;
    dryWetMixer.setWetMixProportion (static_cast<float> (wet));
    dryWetMixer.mixWetSamples (stereoBlock);

    for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
        buffer.copyFrom (channel, start, stereoBuffer, channel, 0, n);

    wetMixProportion = wet;
}

} // namespace quorvane
