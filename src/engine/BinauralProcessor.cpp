#include "engine/BinauralProcessor.h"

#include <algorithm>

namespace quorvane
{
namespace
{
constexpr int maximumEngineBlockSize = 8192;
} // namespace

BinauralProcessor::BinauralProcessor (SpeakerLayoutID id)
    : speakerLayoutId (id),
      numSpeakers (static_cast<int> (getSpeakerLayout (id).speakers.size()))
{
}

const juce::String BinauralProcessor::getName() const
{
    return "BinauralProcessor";
}

/** Engines, work buffers and mixer are prepared for host blocks of up to 8192 samples; a host that
    announces more gets its blocks rendered in pieces of 8192 (see processBlock). JUCE's FFT keeps
    its scratch space on the stack only up to 16384 points, which an engine reaches at blocks of
    8192; larger engine blocks would allocate inside every transform on the audio thread. The
    result is the same either way: the engines' partitioned convolution is exact for any block
    size. */
void BinauralProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto engineBlockSize = std::min (maximumBlockSize, maximumEngineBlockSize);

    stereoBuffer.setSize (2, engineBlockSize);
    monoBuffer.setSize (1, engineBlockSize);

    // Built completely before anything is replaced: an invalid layout throws here and leaves the
    // previous engines in place.
    auto newConvolvers = createConvolvers (speakerLayoutId, sampleRate, engineBlockSize);
    convolvers = std::move (newConvolvers);

    // The engines add no latency, so the dry pair is mixed undelayed.
    dryWetMixer.setWetLatency (static_cast<float> (convolvers.front()->getLatency()));
    dryWetMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    dryWetMixer.prepare ({ sampleRate, static_cast<juce::uint32> (engineBlockSize), 2 });
}

void BinauralProcessor::releaseResources()
{
    reset();
}

/** Blocks longer than the prepared maximum (or than 8192 samples) are rendered in pieces of at most
    that size, so that every sample of the block is rendered; a shorter block is one piece.

    A buffer with fewer than two channels (the graph always gives two, so this is only a guard)
    renders the left ear into channel 0 and treats the missing second dry channel as silence.

    Before the first prepareToPlay there are neither engines nor work buffers: channels 0 and 1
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
    while (! convolvers.empty())
        convolvers.pop_back();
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
    // The layout's speaker count, not the number of engines: without engines (unprepared or after
    // reset) the speaker channels still form the dry pair, only the extra channels are cleared.
    for (int channel = numSpeakers; channel < numInputChannelsIn (buffer); ++channel)
        buffer.clear (channel, start, n);
}

void BinauralProcessor::render (juce::AudioBuffer<float>& buffer, int start, int n, bool off) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto speakers = std::min (static_cast<int> (convolvers.size() / 2), numInputChannelsIn (buffer));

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
    stereoBlock.clear();

    auto monoBlock = juce::dsp::AudioBlock<float> (monoBuffer).getSubBlock (0, static_cast<size_t> (n));
    const auto inputBlock = juce::dsp::AudioBlock<float> (buffer).getSubBlock (static_cast<size_t> (start),
                                                                               static_cast<size_t> (n));

    for (int speaker = 0; speaker < speakers; ++speaker)
    {
        const juce::dsp::AudioBlock<const float> speakerInput (inputBlock.getSingleChannelBlock (static_cast<size_t> (speaker)));

        for (int ear = 0; ear < 2; ++ear)
        {
            monoBlock.clear();
            convolvers[static_cast<size_t> (2 * speaker + ear)]->process (
                juce::dsp::ProcessContextNonReplacing<float> (speakerInput, monoBlock));
            stereoBuffer.addFrom (ear, 0, monoBuffer, 0, 0, n);
        }
    }

    const auto wet = off ? 0.0 : 1.0;
    dryWetMixer.setWetMixProportion (static_cast<float> (wet));
    dryWetMixer.mixWetSamples (stereoBlock);

    for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
        buffer.copyFrom (channel, start, stereoBuffer, channel, 0, n);

    wetMixProportion = wet;
}

} // namespace quorvane
