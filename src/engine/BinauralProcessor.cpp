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

void BinauralProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto longest = std::max (maximumBlockSize, 1);

    silence.setSize (1, longest);
    silence.clear();
    speakerChannels.assign (static_cast<size_t> (numSpeakers), nullptr);

    // Responses that cannot be used throw here and leave the previous engine in place. The
    // partition scheme is chosen for blocks of at most maximumPieceLength, the longest the
    // owner hands on.
    convolution->prepare (responses, sampleRate, std::min (longest, maximumPieceLength));
    preparedSampleRate = sampleRate;

    // The engines add no latency, so the dry pair is mixed undelayed.
    dryWetMixer.setWetLatency (0.0f);
    dryWetMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    dryWetMixer.prepare ({ sampleRate, static_cast<juce::uint32> (longest), 2 });
}

void BinauralProcessor::releaseResources()
{
    reset();
}

void BinauralProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto off = bypassed.load();
    const auto numSamples = buffer.getNumSamples();
    const auto prepared = silence.getNumSamples();

    if (prepared == 0)
    {
        clearChannelsWithoutSpeaker (buffer, numSamples);

        if (! off)
            for (int channel = 0; channel < std::min (buffer.getNumChannels(), 2); ++channel)
                buffer.clear (channel, 0, numSamples);

        return;
    }

    if (numSamples > prepared || buffer.getNumChannels() < 2)
    {
        jassertfalse; // the owner breaks longer blocks into pieces and always gives an ear pair
        buffer.clear();
        return;
    }

    const auto inputs = numInputChannelsIn (buffer);
    const auto speakers = std::min (convolution->getNumSpeakers(), static_cast<int> (speakerChannels.size()));

    clearChannelsWithoutSpeaker (buffer, numSamples);

    // The mixer keeps its own copy of the dry pair, so the ears can then be rendered over the
    // speaker channels they share the buffer with.
    auto pair = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, 2);
    dryWetMixer.pushDrySamples (pair);

    if (speakers > 0)
    {
        // Speakers the host delivers no channel for are rendered as silence.
        for (int speaker = 0; speaker < speakers; ++speaker)
            speakerChannels[static_cast<size_t> (speaker)] = speaker < inputs ? buffer.getReadPointer (speaker)
                                                                              : silence.getReadPointer (0);

        convolution->render (speakerChannels.data(), buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
    }
    else
    {
        pair.clear();
    }

    dryWetMixer.setWetMixProportion (off ? 0.0f : 1.0f);
    dryWetMixer.mixWetSamples (pair);
}

void BinauralProcessor::reset()
{
    convolution->reset();
}

bool BinauralProcessor::exchangeResponses (ResponseSet set, double fadeSeconds)
{
    if (static_cast<int> (set.speakers.size()) != numSpeakers || silence.getNumSamples() == 0)
        return false;

    const auto fadeSamples = juce::roundToInt (fadeSeconds * preparedSampleRate);
    if (! convolution->exchange (set, preparedSampleRate, std::min (silence.getNumSamples(), maximumPieceLength), fadeSamples))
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

void BinauralProcessor::clearChannelsWithoutSpeaker (juce::AudioBuffer<float>& buffer, int n) const noexcept
{
    // The layout's speaker count, not the engine's: without an engine (unprepared or after reset)
    // the speaker channels still form the dry pair, only the extra channels are cleared.
    for (int channel = numSpeakers; channel < numInputChannelsIn (buffer); ++channel)
        buffer.clear (channel, 0, n);
}

} // namespace quorvane
