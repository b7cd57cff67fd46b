#include "engine/BinauralProcessor.h"
#include "engine/IMainProcessor.h"
#include "engine/IrLibrary.h"
#include "engine/ResponseCache.h"

#include "support/AllocationCounter.h"
#include "support/ReferenceRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace quorvane;

namespace
{
// At the responses' own rate the engines use them unchanged, so the expected output can be
// computed from the embedded files alone.
constexpr double rate = 192000.0;
constexpr int responseLength = 32768;
// floor (0.05 * rate): the length of the bypass crossfade.
constexpr int crossfadeLength = 9600;
// One probe period: a response must have died out before the next probe starts.
constexpr int probePeriod = 40960;

using Signal = juce::AudioBuffer<float>;

/** Both ears of one embedded response, decoded by the WAV reader alone. */
Signal decode (const IrBinaryMetaData& ir)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (ir.data, static_cast<size_t> (ir.size), false), true));
    Signal response (2, responseLength);
    response.clear();
    reader->read (&response, 0, responseLength, 0, true, true);
    return response;
}

/** A renderer with `inputs` input channels and a stereo output, as the graph sets it up. */
std::unique_ptr<BinauralProcessor> makeRenderer (SpeakerLayoutID id, int inputs, int maximumBlockSize)
{
    auto renderer = std::make_unique<BinauralProcessor> (getBuiltInResponses (id));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (renderer->setBusesLayout (layout));
    renderer->prepareToPlay (rate, maximumBlockSize);
    return renderer;
}

/** Feeds `input` through the renderer in host blocks of `hostBlock` samples, in buffers of
    `bufferChannels` channels, and returns what the renderer left in channels 0 and 1. */
Signal render (BinauralProcessor& renderer, const Signal& input, int hostBlock, int bufferChannels,
               const std::function<void (int)>& beforeBlock = {})
{
    const auto length = input.getNumSamples();
    Signal output (2, length);
    output.clear();
    Signal block (bufferChannels, hostBlock);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += hostBlock)
    {
        const auto n = std::min (hostBlock, length - start);
        block.setSize (bufferChannels, n, false, false, true);

        for (int channel = 0; channel < bufferChannels; ++channel)
        {
            if (channel < input.getNumChannels())
                block.copyFrom (channel, 0, input, channel, start, n);
            else
                block.clear (channel, 0, n);
        }

        if (beforeBlock)
            beforeBlock (start);

        renderer.processBlock (block, midi);

        for (int channel = 0; channel < std::min (bufferChannels, 2); ++channel)
            output.copyFrom (channel, start, block, channel, 0, n);
    }

    return output;
}

float maxAbsDifference (const Signal& a, const Signal& b, int channels)
{
    float result = 0.0f;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            result = std::max (result, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return result;
}

/** How far the renderer's answer to one probe period is from `expected` in the compared channels,
    relative to the expected peak. */
float deviationOfAnswer (BinauralProcessor& renderer, const Signal& probe, const Signal& expected,
                         int hostBlock, int bufferChannels)
{
    const auto peak = std::max (expected.getMagnitude (0, expected.getNumSamples()), 1.0e-3f);
    const auto output = render (renderer, probe, hostBlock, bufferChannels);
    return maxAbsDifference (output, expected, std::min (bufferChannels, 2)) / peak;
}

Signal impulseOn (int inputs, std::initializer_list<int> channels)
{
    Signal probe (inputs, probePeriod);
    probe.clear();
    for (const auto channel : channels)
        probe.setSample (channel, 0, 1.0f);
    return probe;
}

/** Sum of all speakers' responses of a layout, both ears, padded to one probe period. */
Signal summedResponses (SpeakerLayoutID id)
{
    Signal sum (2, probePeriod);
    sum.clear();
    for (const auto& ir : GetIRBinaryListOf (id))
    {
        const auto response = decode (ir);
        for (int ear = 0; ear < 2; ++ear)
            sum.addFrom (ear, 0, response, ear, 0, responseLength);
    }
    return sum;
}

Signal sines (int channels, int length, int startSample = 0)
{
    Signal signal (channels, length);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            signal.setSample (channel, i, 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * (700.0 + 150.0 * channel) * (i + startSample) / rate)));
    return signal;
}

float maxStep (const Signal& signal, int channel, int from, int to)
{
    float result = 0.0f;
    for (int i = std::max (from, 1); i < to; ++i)
        result = std::max (result, std::abs (signal.getSample (channel, i) - signal.getSample (channel, i - 1)));
    return result;
}

struct ImpulseCase
{
    SpeakerLayoutID layout;
    int speaker;
    int maximumBlockSize;
    int hostBlock;      // shorter or longer than the maximum
    int bufferChannels; // 0: one per input channel, at least two
};
} // namespace

// A unit impulse on one speaker must come out as exactly that speaker's two responses: the right
// response for the right channel, the right ear on the right side, nothing from silent speakers.
TEST (BinauralProcessor, AnImpulseOnOneSpeakerGivesThatSpeakersResponses)
{
    const ImpulseCase cases[] = {
        { SpeakerLayoutID::Stereo, 0, 512, 512, 0 },
        { SpeakerLayoutID::Stereo, 1, 512, 160, 0 },
        { SpeakerLayoutID::Ch5_1, 3, 2048, 1300, 0 }, // the LFE; blocks shorter than prepared
        { SpeakerLayoutID::Ch22_2, 9, 1024, 1024, 0 }, // the second LFE
        { SpeakerLayoutID::LFE, 0, 256, 256, 0 },
        { SpeakerLayoutID::Stereo, 1, 1, 1, 0 },      // single samples
        { SpeakerLayoutID::LCR, 2, 7, 7, 0 },         // odd blocks
        { SpeakerLayoutID::Ch5_1, 4, 4096, 4096, 0 },
    };

    for (const auto& c : cases)
    {
        const auto inputs = static_cast<int> (getSpeakerLayout (c.layout).speakers.size());
        const auto bufferChannels = c.bufferChannels > 0 ? c.bufferChannels : std::max (inputs, 2);
        SCOPED_TRACE (getSpeakerLayout (c.layout).name + " speaker " + juce::String (c.speaker)
                      + " block " + juce::String (c.hostBlock) + " channels " + juce::String (bufferChannels));

        auto renderer = makeRenderer (c.layout, inputs, c.maximumBlockSize);
        Signal expected (2, probePeriod);
        expected.clear();
        const auto response = decode (GetIRBinaryListOf (c.layout)[static_cast<size_t> (c.speaker)]);
        for (int ear = 0; ear < 2; ++ear)
            expected.copyFrom (ear, 0, response, ear, 0, responseLength);

        EXPECT_LT (deviationOfAnswer (*renderer, impulseOn (inputs, { c.speaker }), expected, c.hostBlock, bufferChannels),
                   1.0e-5f);
    }
}

// What the renderer is not made for (a block longer than prepared, a buffer without an ear pair)
// comes out silent, never half rendered or beyond the buffer's end.
TEST (BinauralProcessor, BlocksItCannotRenderComeOutSilent)
{
    auto renderer = makeRenderer (SpeakerLayoutID::Stereo, 2, 256);
    const auto input = sines (2, 600);

    EXPECT_EQ (render (*renderer, input, 300, 2).getMagnitude (0, 600), 0.0f) << "longer than prepared";
    EXPECT_EQ (render (*renderer, input, 256, 1).getMagnitude (0, 600), 0.0f) << "one channel";
    EXPECT_GT (render (*renderer, input, 256, 2).getMagnitude (0, 600), 0.01f) << "and an ordinary block is rendered";
}

// A renderer must not be heard before its responses are in place: from the very first block
// after prepareToPlay, an impulse on every speaker comes out as the sum of all responses (not as
// the engines' start-up pass-through of the plain speaker sum).
TEST (BinauralProcessor, RendersWithItsResponsesFromTheFirstBlock)
{
    for (const auto id : { SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch7_1_4_Tp45 })
    {
        SCOPED_TRACE (getSpeakerLayout (id).name);
        const auto speakers = static_cast<int> (getSpeakerLayout (id).speakers.size());
        auto renderer = makeRenderer (id, speakers, 512);

        auto probe = impulseOn (speakers, {});
        for (int channel = 0; channel < speakers; ++channel)
            probe.setSample (channel, 0, 1.0f);

        EXPECT_LT (deviationOfAnswer (*renderer, probe, summedResponses (id), 512, std::max (speakers, 2)), 1.0e-5f);
    }
}

// Every speaker carrying one signal: the ears must get the signal convolved with the sum of all
// left-ear and of all right-ear responses, here against a direct convolution in double precision.
TEST (BinauralProcessor, OneSignalOnAllSpeakersIsConvolvedWithTheSummedResponses)
{
    for (const auto id : { SpeakerLayoutID::LCR, SpeakerLayoutID::Ch7_1 })
    {
        SCOPED_TRACE (getSpeakerLayout (id).name);
        const auto inputs = static_cast<int> (getSpeakerLayout (id).speakers.size());

        constexpr int signalLength = 300;
        juce::Random rng (99);
        std::vector<double> signal (signalLength);
        for (auto& s : signal)
            s = rng.nextDouble() - 0.5;

        Signal probe (inputs, probePeriod);
        probe.clear();
        for (int channel = 0; channel < inputs; ++channel)
            for (int i = 0; i < signalLength; ++i)
                probe.setSample (channel, i, static_cast<float> (signal[static_cast<size_t> (i)]));

        const auto sum = summedResponses (id);
        Signal expected (2, probePeriod);
        expected.clear();
        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> y (signalLength + responseLength - 1, 0.0);
            for (int i = 0; i < signalLength; ++i)
                for (int k = 0; k < responseLength; ++k)
                    y[static_cast<size_t> (i + k)] += signal[static_cast<size_t> (i)] * sum.getSample (ear, k);
            for (size_t i = 0; i < y.size(); ++i)
                expected.setSample (ear, static_cast<int> (i), static_cast<float> (y[i]));
        }

        auto renderer = makeRenderer (id, inputs, 512);
        EXPECT_LT (deviationOfAnswer (*renderer, probe, expected, 512, std::max (inputs, 2)), 1.0e-5f);
    }
}

// Switching rendering off must fade the ears out and the dry pair in, linearly over exactly 50 ms,
// then pass channels 0 and 1 bit for bit; switching back fades over 50 ms again. The host's blocks
// are shorter than the prepared maximum, which must not shorten the fade or make it jump.
TEST (BinauralProcessor, BypassCrossfadesToTheDryPairOver50msWithoutAJump)
{
    const auto id = SpeakerLayoutID::Ch5_1;
    constexpr int inputs = 6;
    constexpr int maximumBlockSize = 512;
    constexpr int hostBlock = 160;

    auto subject = makeRenderer (id, inputs, maximumBlockSize);
    auto reference = makeRenderer (id, inputs, maximumBlockSize); // never bypassed

    // A steady state first: the switch happens after `settle` samples, and back on at `backOn`.
    constexpr int settle = 230 * hostBlock; // past one response length
    constexpr int switchOff = settle;
    constexpr int backOn = switchOff + 3 * crossfadeLength;
    constexpr int length = backOn + 2 * crossfadeLength;
    const auto input = sines (inputs, length);

    const auto wet = render (*reference, input, hostBlock, inputs);
    const auto out = render (*subject, input, hostBlock, inputs, [&] (int start)
                             {
                                 if (start == switchOff)
                                     subject->setBypassed (true);
                                 if (start == backOn)
                                     subject->setBypassed (false);
                             });
    static_assert (switchOff % hostBlock == 0 && backOn % hostBlock == 0);

    for (int ear = 0; ear < 2; ++ear)
    {
        SCOPED_TRACE ("channel " + std::to_string (ear));
        const auto peak = wet.getMagnitude (ear, settle, length - settle) + input.getMagnitude (ear, 0, length);
        const auto tolerance = 1.0e-5f * peak;
        // The mixer builds its ramp by adding a float step 9600 times, which drifts by a few
        // hundredths of one step; a fade of the wrong length or shape is off by far more.
        const auto fadeTolerance = 1.0e-3f * peak;

        // Fading out: dry gain (k + 1) / 9600, wet gain the rest.
        auto worst = 0.0f;
        for (int k = 0; k < crossfadeLength; ++k)
        {
            const auto g = static_cast<float> (k + 1) / crossfadeLength;
            const auto expected = (1.0f - g) * wet.getSample (ear, switchOff + k) + g * input.getSample (ear, switchOff + k);
            worst = std::max (worst, std::abs (out.getSample (ear, switchOff + k) - expected));
        }
        EXPECT_LT (worst, fadeTolerance) << "fade to dry";

        // After 50 ms: exactly the dry channel.
        auto notDry = 0;
        for (int i = switchOff + crossfadeLength; i < backOn; ++i)
            notDry += out.getSample (ear, i) != input.getSample (ear, i) ? 1 : 0;
        EXPECT_EQ (notDry, 0);

        worst = 0.0f;
        for (int k = 0; k < crossfadeLength; ++k)
        {
            const auto g = static_cast<float> (k + 1) / crossfadeLength;
            const auto expected = g * wet.getSample (ear, backOn + k) + (1.0f - g) * input.getSample (ear, backOn + k);
            worst = std::max (worst, std::abs (out.getSample (ear, backOn + k) - expected));
        }
        EXPECT_LT (worst, fadeTolerance) << "fade to rendered";

        worst = 0.0f;
        for (int i = backOn + crossfadeLength; i < length; ++i)
            worst = std::max (worst, std::abs (out.getSample (ear, i) - wet.getSample (ear, i)));
        EXPECT_LT (worst, tolerance) << "rendered again";

        // No step between neighbouring samples larger than the two signals' own plus what the
        // gain ramp itself adds.
        const auto ownStep = std::max (maxStep (wet, ear, settle, length), maxStep (input, ear, settle, length));
        const auto bound = ownStep + peak / crossfadeLength + tolerance;
        EXPECT_LE (maxStep (out, ear, settle, length), bound);
    }
}

// Without engines (after reset, or never prepared) no speaker is rendered: silence while
// rendering, the dry pair when bypassed.
TEST (BinauralProcessor, WithoutEnginesItRendersNoSpeaker)
{
    constexpr int inputs = 2;
    const auto input = sines (inputs, 2 * crossfadeLength);
    const auto length = input.getNumSamples();

    auto renderer = makeRenderer (SpeakerLayoutID::Stereo, inputs, 512);
    ASSERT_GT (render (*renderer, input, 512, inputs).getMagnitude (0, length), 0.0f);

    renderer->reset();
    EXPECT_EQ (render (*renderer, input, 512, inputs).getMagnitude (0, length), 0.0f) << "after reset";

    renderer->setBypassed (true);
    const auto bypassed = render (*renderer, input, 512, inputs);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = crossfadeLength; i < length; ++i)
            ASSERT_EQ (bypassed.getSample (channel, i), input.getSample (channel, i)) << channel << " " << i;

    BinauralProcessor unprepared (getBuiltInResponses (SpeakerLayoutID::Stereo));
    EXPECT_EQ (render (unprepared, input, 512, inputs).getMagnitude (0, length), 0.0f) << "never prepared";

    unprepared.setBypassed (true);
    const auto passed = render (unprepared, input, 512, inputs);
    EXPECT_EQ (maxAbsDifference (passed, input, 2), 0.0f) << "never prepared, bypassed";
}

// Input channels that are no speaker of the layout are cleared in the buffer and never reach the
// ears or the dry pair (for a single LFE, the dry pair is the LFE and silence).
TEST (BinauralProcessor, InputChannelsWithoutASpeakerAreCleared)
{
    struct Case
    {
        SpeakerLayoutID layout;
        int inputs;
        bool bypassed;
    };

    for (const auto& c : { Case { SpeakerLayoutID::Stereo, 4, false }, Case { SpeakerLayoutID::Stereo, 4, true },
                           Case { SpeakerLayoutID::LFE, 3, true } })
    {
        SCOPED_TRACE (getSpeakerLayout (c.layout).name + " with " + juce::String (c.inputs) + (c.bypassed ? " bypassed" : ""));
        const auto speakers = static_cast<int> (getSpeakerLayout (c.layout).speakers.size());

        auto renderer = makeRenderer (c.layout, c.inputs, 256);
        renderer->setBypassed (c.bypassed);

        // Silence on the speakers, signal on every other channel.
        auto input = sines (c.inputs, 2 * crossfadeLength);
        for (int channel = 0; channel < speakers; ++channel)
            input.clear (channel, 0, input.getNumSamples());

        Signal block (c.inputs, 256);
        juce::MidiBuffer midi;
        for (int start = 0; start < input.getNumSamples(); start += 256)
        {
            for (int channel = 0; channel < c.inputs; ++channel)
                block.copyFrom (channel, 0, input, channel, start, 256);

            renderer->processBlock (block, midi);

            for (int channel = 0; channel < c.inputs; ++channel)
                ASSERT_EQ (block.getMagnitude (channel, 0, 256), 0.0f) << "channel " << channel << " at " << start;
        }
    }
}

// The graph hands the renderer a view of a larger buffer: a short block must leave every sample
// past its end alone.
TEST (BinauralProcessor, AShortBlockWritesOnlyItsOwnSamples)
{
    constexpr int inputs = 3;
    constexpr int maximumBlockSize = 512;
    constexpr int n = 100;
    constexpr float untouched = 7.0f;

    auto renderer = makeRenderer (SpeakerLayoutID::LCR, inputs + 1, maximumBlockSize);
    Signal storage (inputs + 1, maximumBlockSize);
    juce::MidiBuffer midi;

    for (const auto bypassed : { false, true })
    {
        renderer->setBypassed (bypassed);

        for (int round = 0; round < 50; ++round)
        {
            const auto signal = sines (inputs + 1, maximumBlockSize, round * n);
            for (int channel = 0; channel <= inputs; ++channel)
            {
                storage.copyFrom (channel, 0, signal, channel, 0, n);
                juce::FloatVectorOperations::fill (storage.getWritePointer (channel, n), untouched, maximumBlockSize - n);
            }

            Signal view (storage.getArrayOfWritePointers(), inputs + 1, n);
            renderer->processBlock (view, midi);

            for (int channel = 0; channel <= inputs; ++channel)
                for (int i = n; i < maximumBlockSize; ++i)
                    ASSERT_EQ (storage.getSample (channel, i), untouched) << channel << " " << i;
        }
    }
}

// A layout without responses, and a set with a speaker that has none, are errors of the program:
// they throw where the renderer is made or prepared, never on the audio thread, and a renderer
// that failed to prepare renders nothing.
TEST (BinauralProcessor, ResponsesThatCannotBeUsedThrowBeforeRendering)
{
    try
    {
        getBuiltInResponses (SpeakerLayoutID::Invalid);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Invalid SpeakerLayoutID is specified.");
    }

    auto set = getBuiltInResponses (SpeakerLayoutID::Stereo);
    set.speakers[1] = nullptr;
    BinauralProcessor renderer (set);
    renderer.enableAllBuses();
    renderer.setBusesLayout (createCanonicalBusesLayout (2, 2));
    EXPECT_THROW (renderer.prepareToPlay (48000.0, 256), std::runtime_error);
}

// The audio thread must never allocate: not while rendering, not during either bypass crossfade,
// not for a block longer than prepared.
TEST (BinauralProcessor, ProcessBlockNeverAllocates)
{
    const auto id = SpeakerLayoutID::Ch5_1;
    constexpr int inputs = 6;
    constexpr int maximumBlockSize = 512;

    auto renderer = makeRenderer (id, inputs, maximumBlockSize);
    const auto input = sines (inputs, 3 * crossfadeLength);
    long allocations = 0;

    const auto counted = [&] (int hostBlock)
    {
        Signal block (inputs, hostBlock);
        juce::MidiBuffer midi;
        for (int start = 0; start + hostBlock <= input.getNumSamples(); start += hostBlock)
        {
            for (int channel = 0; channel < inputs; ++channel)
                block.copyFrom (channel, 0, input, channel, start, hostBlock);

            const test::ScopedAllocationCounter counter;
            renderer->processBlock (block, midi);
            allocations += counter.getCount();
        }
    };

    counted (maximumBlockSize);
    renderer->setBypassed (true);
    counted (200);
    renderer->setBypassed (false);
    counted (1300);
    EXPECT_EQ (allocations, 0);

    // Hosts may announce very large blocks (offline rendering): the transforms must still fit
    // the engines' scratch space.
    renderer = makeRenderer (id, inputs, 16384);
    allocations = 0;
    counted (16384);
    EXPECT_EQ (allocations, 0) << "with blocks of 16384";
}

namespace
{
constexpr double hostRate = 48000.0;

/** A renderer as the graph sets it up, at the host rate; the reference renderer when asked. */
std::unique_ptr<BinauralProcessor> makeHostRenderer (SpeakerLayoutID id, int maximumBlockSize, bool reference, double sampleRate = hostRate)
{
    auto renderer = reference ? test::createReferenceBinauralProcessor (getBuiltInResponses (id)) : std::make_unique<BinauralProcessor> (getBuiltInResponses (id));
    const auto inputs = static_cast<int> (getSpeakerLayout (id).speakers.size());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (renderer->setBusesLayout (layout));
    renderer->prepareToPlay (sampleRate, maximumBlockSize);
    return renderer;
}

Signal noise (int channels, int length)
{
    Signal signal (channels, length);
    juce::Random rng (17);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            signal.setSample (channel, i, rng.nextFloat() - 0.5f);
    return signal;
}

/** Renders in host blocks that follow `sizes` round and round. */
Signal renderInBlocks (BinauralProcessor& renderer, const Signal& input, const std::vector<int>& sizes, long* allocations = nullptr)
{
    const auto channels = std::max (input.getNumChannels(), 2);
    Signal output (2, input.getNumSamples());
    Signal block (channels, *std::max_element (sizes.begin(), sizes.end()));
    juce::MidiBuffer midi;

    for (int start = 0, b = 0; start < input.getNumSamples(); ++b)
    {
        const auto n = std::min (sizes[static_cast<size_t> (b) % sizes.size()], input.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, input, channel, start, n);

        {
            const test::ScopedAllocationCounter counter;
            renderer.processBlock (block, midi);
            if (allocations != nullptr)
                *allocations += counter.getCount();
        }

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, block, channel, 0, n);
        start += n;
    }
    return output;
}

const std::vector<std::vector<int>> hostBlockSizes = { { 1 }, { 7 }, { 32 }, { 64 }, { 256 }, { 1000 }, { 4096 },
                                                       { 1, 17, 64, 3, 500, 128, 31, 1024, 2, 255, 4096, 96 } };

std::string describe (const std::vector<int>& sizes)
{
    return sizes.size() == 1 ? std::to_string (sizes.front()) : "varying";
}
} // namespace

// The partitioned engine against the JUCE engines it replaces, on the embedded responses at a
// host rate (so both convert them), for every size class of layout and every kind of host block.
TEST (BinauralProcessor, RendersLikeTheReferenceRendererAtEveryBlockSize)
{
    constexpr int length = 12000; // past the 8192-sample responses, so every partition takes part

    for (const auto id : { SpeakerLayoutID::LFE, SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch5_1,
                           SpeakerLayoutID::Ch7_1_4_Tp45, SpeakerLayoutID::Ch9_1_6, SpeakerLayoutID::Ch22_2 })
    {
        const auto input = noise (static_cast<int> (getSpeakerLayout (id).speakers.size()), length);
        auto reference = makeHostRenderer (id, 512, true);
        const auto expected = renderInBlocks (*reference, input, { 512 });
        const auto rms = std::max (expected.getRMSLevel (0, 0, length), expected.getRMSLevel (1, 0, length));
        ASSERT_GT (rms, 0.0f);

        for (const auto& sizes : hostBlockSizes)
        {
            SCOPED_TRACE (getSpeakerLayout (id).name + ", blocks of " + describe (sizes));
            auto renderer = makeHostRenderer (id, *std::max_element (sizes.begin(), sizes.end()), false);
            EXPECT_LT (maxAbsDifference (renderInBlocks (*renderer, input, sizes), expected, 2) / rms, 1.0e-5f);
        }
    }
}

// The same at the other host rates, each converting the responses its own way, and after a
// running renderer is prepared again at another rate (a host switching its audio device): nothing
// of the old rate, neither its responses nor its state, may remain.
TEST (BinauralProcessor, RendersLikeTheReferenceRendererAtEveryHostRateAndAfterARateChange)
{
    constexpr int length = 12000;
    const std::vector<int> varying = hostBlockSizes.back();

    for (const auto id : { SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch5_1, SpeakerLayoutID::Ch7_1_4_Tp45 })
    {
        const auto input = noise (static_cast<int> (getSpeakerLayout (id).speakers.size()), length);

        for (const auto sampleRate : { 44100.0, 88200.0, 96000.0 })
        {
            SCOPED_TRACE (getSpeakerLayout (id).name + " at " + std::to_string (sampleRate) + " Hz");
            auto reference = makeHostRenderer (id, 512, true, sampleRate);
            const auto expected = renderInBlocks (*reference, input, { 512 });
            const auto rms = std::max (expected.getRMSLevel (0, 0, length), expected.getRMSLevel (1, 0, length));
            ASSERT_GT (rms, 0.0f);

            auto renderer = makeHostRenderer (id, 4096, false, sampleRate);
            EXPECT_LT (maxAbsDifference (renderInBlocks (*renderer, input, varying), expected, 2) / rms, 1.0e-5f);

            // Running at 48 kHz with sound still ringing, then prepared at this rate.
            auto switched = makeHostRenderer (id, 4096, false);
            renderInBlocks (*switched, input, { 256 });
            switched->prepareToPlay (sampleRate, 4096);
            EXPECT_LT (maxAbsDifference (renderInBlocks (*switched, input, varying), expected, 2) / rms, 1.0e-5f) << "after the rate change";
        }
    }
}

// Rendering and both crossfades of the largest layout, at every kind of host block, without a
// single allocation.
TEST (BinauralProcessor, ProcessBlockNeverAllocatesAtAnyBlockSize)
{
    const auto input = noise (24, 3 * crossfadeLength);

    for (const auto& sizes : hostBlockSizes)
    {
        auto renderer = makeHostRenderer (SpeakerLayoutID::Ch22_2, 4096, false);
        long allocations = 0;
        renderInBlocks (*renderer, input, sizes, &allocations);
        renderer->setBypassed (true);
        renderInBlocks (*renderer, input, sizes, &allocations);
        renderer->setBypassed (false);
        renderInBlocks (*renderer, input, sizes, &allocations);
        EXPECT_EQ (allocations, 0) << "blocks of " << describe (sizes);
    }
}

namespace
{
int threadsOfThisProcess()
{
    return static_cast<int> (juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories));
}
} // namespace

// Building a layout starts no threads (a switch must not leave dozens of loaders behind), and the
// responses are converted once and shared: a second renderer of a layout costs only its state.
TEST (BinauralProcessor, PreparingStartsNoThreadsAndSharesTheResponses)
{
    const auto before = threadsOfThisProcess();
    auto first = makeHostRenderer (SpeakerLayoutID::Ch22_2, 256, false);
    auto second = makeHostRenderer (SpeakerLayoutID::Ch22_2, 256, false);
    EXPECT_EQ (threadsOfThisProcess(), before);

    const auto& list = GetIRBinaryListOf (SpeakerLayoutID::Ch22_2);
    const auto a = getResponseSpectra (getBuiltInResponses (SpeakerLayoutID::Ch22_2), hostRate, PartitionScheme::headSizeFor (256));
    const auto b = getResponseSpectra (getBuiltInResponses (SpeakerLayoutID::Ch22_2), hostRate, PartitionScheme::headSizeFor (256));
    ASSERT_EQ (a.size(), list.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ (a[i].get(), b[i].get()) << i;

    // Equal bytes under two layouts' names are one response: Stereo's pair stands where 5.1ch's
    // front pair does.
    const auto& stereoList = GetIRBinaryListOf (SpeakerLayoutID::Stereo);
    const auto& surroundList = GetIRBinaryListOf (SpeakerLayoutID::Ch5_1);
    const auto stereo = getResponseSpectra (getBuiltInResponses (SpeakerLayoutID::Stereo), hostRate, PartitionScheme::headSizeFor (256));
    const auto surround = getResponseSpectra (getBuiltInResponses (SpeakerLayoutID::Ch5_1), hostRate, PartitionScheme::headSizeFor (256));
    int sharedPairs = 0;
    for (size_t i = 0; i < stereoList.size(); ++i)
    {
        for (size_t j = 0; j < surroundList.size(); ++j)
        {
            if (stereoList[i].size == surroundList[j].size && std::memcmp (stereoList[i].data, surroundList[j].data, stereoList[i].size) == 0)
            {
                ++sharedPairs;
                EXPECT_EQ (stereo[i].get(), surround[j].get()) << "Stereo speaker " << i << ", 5.1ch speaker " << j;
            }
        }
    }
    EXPECT_EQ (sharedPairs, 2);
}

// Responses handed to a running renderer come in without a rebuild: once the crossfade is over
// the output is what a renderer made with the new responses from the start gives (the history of
// every speaker is kept), the audio thread allocates nothing meanwhile, and a set that does not
// fit (another speaker count, an unprepared renderer) is refused without touching the sound.
TEST (BinauralProcessor, ExchangedResponsesComeInWithoutARebuild)
{
    const auto id = SpeakerLayoutID::Ch5_1;
    const auto inputs = 6;
    auto input = noise (inputs, static_cast<int> (2.0 * hostRate));
    const auto half = input.getNumSamples() / 2;

    // The new set: every speaker answers with the response of the speaker after it.
    auto rotated = getBuiltInResponses (id);
    std::rotate (rotated.speakers.begin(), rotated.speakers.begin() + 1, rotated.speakers.end());
    rotated.identity = "rotated";

    auto renderer = makeHostRenderer (id, 256, false);
    const Signal first (input.getArrayOfWritePointers(), inputs, half);
    const Signal second (input.getArrayOfWritePointers(), inputs, half, half);
    long allocations = 0;
    renderInBlocks (*renderer, first, { 256 }, &allocations);

    EXPECT_FALSE (renderer->exchangeResponses (getBuiltInResponses (SpeakerLayoutID::Stereo), 0.005)) << "another speaker count";
    ASSERT_TRUE (renderer->exchangeResponses (rotated, 0.005));
    const auto after = renderInBlocks (*renderer, second, { 256 }, &allocations);
    EXPECT_EQ (allocations, 0);

    BinauralProcessor fresh (rotated);
    fresh.setBusesLayout (createCanonicalBusesLayout (inputs, 2));
    fresh.prepareToPlay (hostRate, 256);
    const auto expected = renderInBlocks (fresh, input, { 256 });

    // From a quarter of a second after the hand-over (the fade starts within 0.1 s of it).
    const auto from = static_cast<int> (0.25 * hostRate);
    const auto peak = expected.getMagnitude (half + from, half - from);
    float worst = 0.0f;
    for (int ear = 0; ear < 2; ++ear)
        for (int i = from; i < half; ++i)
            worst = std::max (worst, std::abs (after.getSample (ear, i) - expected.getSample (ear, half + i)));
    EXPECT_LT (worst / peak, 1.0e-5f);

    BinauralProcessor unprepared (rotated);
    EXPECT_FALSE (unprepared.exchangeResponses (getBuiltInResponses (id), 0.005));
}
