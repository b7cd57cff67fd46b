#include "engine/BinauralProcessor.h"

#include "engine/EngineSettings.h"
#include "engine/PartitionedConvolver.h"
#include "engine/ResponseCache.h"

#include <algorithm>
#include <stdexcept>

namespace quorvane
{

namespace
{
/** One partitioned engine for the whole layout, its responses shared across the process. */
class PartitionedConvolution final : public BinauralProcessor::Convolution
{
public:
    void prepare (const ResponseSet& responses, double sampleRate, int maximumBlockSize) override
    {
        auto spectra = getResponseSpectra (responses, sampleRate, PartitionScheme::headSizeFor (maximumBlockSize));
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

    bool exchange (const ResponseSet& responses, double sampleRate, int maximumBlockSize, int fadeSamples) override
    {
        if (! active || static_cast<int> (responses.speakers.size()) != convolver.getNumInputs() || convolver.isExchanging())
            return false;

        // Transformed for the running scheme; responses that need a longer one need a rebuild.
        auto spectra = getResponseSpectra (responses, sampleRate, PartitionScheme::headSizeFor (maximumBlockSize),
                                           convolver.getScheme().getLength());
        if (! spectra.empty() && ! (spectra.front()->getScheme() == convolver.getScheme()))
            return false;

        return convolver.exchange (spectra, fadeSamples);
    }

private:
    PartitionedConvolver convolver;
    bool active = false;
};

} // namespace

BinauralProcessor::BinauralProcessor (ResponseSet set)
    : BinauralProcessor (std::move (set), std::make_unique<PartitionedConvolution>())
{
}

BinauralProcessor::BinauralProcessor (ResponseSet set, std::unique_ptr<Convolution> c)
    : convolution (std::move (c)),
      responses (std::move (set)),
      numSpeakers (static_cast<int> (responses.speakers.size()))
{
}

BinauralProcessor::~BinauralProcessor() = default;

const juce::String BinauralProcessor::getName() const
{
    return "BinauralProcessor";
}

/** Work buffers and mixer are prepared for host blocks of up to maximumPieceLength samples; a
    host that announces more gets its blocks rendered in pieces of that length (see processBlock).
    The convolution is exact for any block size, so the pieces change nothing audible. */
void BinauralProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto pieceSize = std::clamp (maximumBlockSize, 1, maximumPieceLength);

    stereoBuffer.setSize (2, pieceSize);
    silence.setSize (1, pieceSize);
    silence.clear();
    speakerChannels.assign (static_cast<size_t> (numSpeakers), nullptr);

    // Responses that cannot be used throw here and leave the previous engine in place.
    convolution->prepare (responses, sampleRate, pieceSize);
    preparedSampleRate = sampleRate;

    // The engines add no latency, so the dry pair is mixed undelayed.
    dryWetMixer.setWetLatency (0.0f);
    dryWetMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    dryWetMixer.prepare ({ sampleRate, static_cast<juce::uint32> (pieceSize), 2 });
}

void BinauralProcessor::releaseResources()
{
    reset();
}

/** Blocks longer than the prepared maximum (or than maximumPieceLength) are rendered in pieces of at most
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

bool BinauralProcessor::exchangeResponses (ResponseSet set, double fadeSeconds)
{
    if (static_cast<int> (set.speakers.size()) != numSpeakers || stereoBuffer.getNumSamples() == 0)
        return false;

    const auto fadeSamples = juce::roundToInt (fadeSeconds * preparedSampleRate);
    if (! convolution->exchange (set, preparedSampleRate, stereoBuffer.getNumSamples(), fadeSamples))
        return false;

    // A later preparation (a new rate or block size) builds from the new responses.
    responses = std::move (set);
    return true;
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
