#include "engine/MainProcessor.h"

#include "core/ParameterIds.h"
#include "core/SpeakerActivityManager.h"
#include "support/AllocationCounter.h"
#include "support/FixtureProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;
namespace ids = quorvane::ParameterIds;

namespace
{
using L = SpeakerLayoutID;
using S = SpeakerID;

constexpr double sampleRate = 48000.0;

/** Loading responses happens on JUCE's background thread and a fresh engine crossfades to them;
    polls feed blocks until a condition holds, bounded by this much audio. */
constexpr int maxBlocksToWait = 4000;

/** The longest block a test feeds; the rig's buffers are allocated for it up front, so that
    allocation counts see only the engine. */
constexpr int maxTestBlock = 4096;

/** Reproducible noise per channel and sample, in −amplitude … amplitude. */
float noise (int channel, long sampleIndex, float amplitude = 0.25f)
{
    auto x = static_cast<std::uint32_t> (sampleIndex * 2654435761u) ^ static_cast<std::uint32_t> ((channel + 1) * 40503u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return amplitude * (static_cast<float> (x & 0xffffu) / 32767.5f - 1.0f);
}

/** True once the two ears differ clearly for a lateral source, which they cannot before the
    engines have their responses (an engine without one passes its input through). */
bool rendersBinaurally (const juce::AudioBuffer<float>& output)
{
    float difference = 0.0f;
    float level = 0.0f;

    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        difference += std::abs (output.getSample (0, i) - output.getSample (1, i));
        level += std::abs (output.getSample (0, i)) + std::abs (output.getSample (1, i));
    }

    return level > 0.0f && difference > 0.1f * level;
}
/** One main processor with its owner, fed block by block from the test thread. */
struct Rig
{
    Rig (L layout, int ins, int outs, int blockSize = 256)
        : host (ins, outs),
          engine (&speakers, createCanonicalBusesLayout (ins, outs), layout, getBuiltInResponses (layout)),
          block (blockSize),
          input (juce::jmax (ins, outs), maxTestBlock),
          output (juce::jmax (ins, outs), maxTestBlock)
    {
        engine.prepareToPlay (sampleRate, blockSize);
    }

    /** Fills every input channel from `source (channel, sampleIndex)` and renders one block. */
    template <typename Source>
    void render (Source&& source, int numSamples = -1)
    {
        const auto n = numSamples < 0 ? block : numSamples;
        input.setSize (input.getNumChannels(), n, false, false, true);
        output.setSize (output.getNumChannels(), n, false, false, true);

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            for (int i = 0; i < n; ++i)
                input.setSample (channel, i, source (channel, sampleCounter + i));

        output.makeCopyOf (input, true);
        run (output);
        sampleCounter += n;
    }

    /** One block, with the settings the host's parameters ask for, as the plug-in hands them. */
    void run (juce::AudioBuffer<float>& block)
    {
        engine.setSettings (host.getApvtsManager().getEngineSettings());
        engine.processBlock (block, midi);
    }

    float outputPeak (int channel) const { return output.getMagnitude (channel, 0, output.getNumSamples()); }

    /** Renders `source` block by block until `condition` holds; false if it never does within
        maxBlocksToWait blocks. */
    template <typename Source, typename Condition>
    bool renderUntil (Source&& source, Condition&& condition)
    {
        for (int blocks = 0; blocks < maxBlocksToWait; ++blocks)
        {
            render (source);
            if (condition())
                return true;
        }
        return false;
    }

    /** Renders noise on the first speaker until the ears differ as only rendering makes them. */
    bool renderUntilBinaural()
    {
        return renderUntil ([] (int c, long i) { return c == 0 ? noise (c, i) : 0.0f; }, [this] { return rendersBinaurally (output); });
    }

    FixtureProcessor host;
    SpeakerActivityManager speakers;
    MainProcessor engine;
    int block;
    juce::AudioBuffer<float> input, output;
    juce::MidiBuffer midi;
    long sampleCounter = 0;
};

float silence (int, long) { return 0.0f; }

} // namespace

TEST (MainProcessor, MasterGainParameterBecomesTheGainNodesTarget)
{
    struct Row
    {
        float decibels;
        float expectedGain;
        float tolerance;
    };

    const Row rows[] = {
        // Above +6 dB the gain is what the read-out says; only the output limit holds the
        // plug-in's output within ±2.0.
        { 0.0f, 1.0f, 0.0f },          { 6.0f, 1.9953f, 1.0e-4f },  { 6.03f, 2.0022f, 1.0e-4f },
        { 12.0f, 3.9811f, 1.0e-4f },   { -20.0f, 0.1f, 1.0e-6f },   { -47.98f, 0.003989f, 2.0e-6f },
        { -47.99f, 0.0f, 0.0f },       { -48.0f, 0.0f, 0.0f },
    };

    Rig rig (L::Stereo, 2, 2);

    for (const auto& row : rows)
    {
        rig.host.setRanged (ids::masterGain, row.decibels);
        rig.render (silence);
        EXPECT_NEAR (rig.engine.getGainStage().targetGain, row.expectedGain, row.tolerance) << row.decibels << " dB";
    }
}

TEST (MainProcessor, MasterGainAtTheFloorIsExactSilence)
{
    // From the first block of a fresh engine, rendered and dry alike.
    for (const auto zemOn : { true, false })
    {
        Rig rig (L::Ch5_1, 6, 2);
        rig.host.setRanged (ids::masterGain, -47.99f);
        rig.host.getApvtsManager().setBoolValueNotifyingHost (ids::zemOn, zemOn);

        for (int block = 0; block < 40; ++block)
        {
            rig.render ([] (int c, long i) { return noise (c, i); });
            ASSERT_EQ (rig.outputPeak (0), 0.0f) << "block " << block;
            ASSERT_EQ (rig.outputPeak (1), 0.0f) << "block " << block;
        }
    }

    // After audio has played: once the responses' tails have passed, nothing at all remains.
    Rig rig (L::Stereo, 2, 2);
    for (int block = 0; block < 50; ++block)
        rig.render ([] (int c, long i) { return noise (c, i); });
    ASSERT_GT (rig.outputPeak (0), 0.0f);

    rig.host.setRanged (ids::masterGain, -60.0f);
    int silentBlocksInARow = 0;

    for (int block = 0; block < maxBlocksToWait && silentBlocksInARow < 20; ++block)
    {
        rig.render ([] (int c, long i) { return noise (c, i); });
        silentBlocksInARow = rig.outputPeak (0) == 0.0f && rig.outputPeak (1) == 0.0f ? silentBlocksInARow + 1 : 0;
    }

    EXPECT_EQ (silentBlocksInARow, 20);
}

TEST (MainProcessor, ZemOnFromHalfwayUpRendersBelowItPassesTheDryPair)
{
    struct Row
    {
        float normalisedZemOn;
        bool expectRendering;
    };

    for (const auto row : { Row { 0.5f, true }, Row { 1.0f, true }, Row { 0.49f, false }, Row { 0.0f, false } })
    {
        SCOPED_TRACE (row.normalisedZemOn);
        Rig rig (L::Stereo, 2, 2);
        rig.host.getApvtsManager().setValueNotifyingHost (ids::zemOn, row.normalisedZemOn);

        // Only the left speaker plays, so a rendered output differs between the ears while the
        // dry pair is the input itself.
        const auto leftOnly = [] (int c, long i) { return c == 0 ? noise (c, i) : 0.0f; };

        if (row.expectRendering)
        {
            EXPECT_TRUE (rig.renderUntilBinaural());
        }
        else
        {
            EXPECT_TRUE (rig.renderUntil (leftOnly, [&]
            {
                for (int i = 0; i < rig.block; ++i)
                    if (rig.output.getSample (0, i) != rig.input.getSample (0, i) || rig.output.getSample (1, i) != 0.0f)
                        return false;
                return true;
            }));

            for (int block = 0; block < 100; ++block)
            {
                rig.render (leftOnly);

                for (int i = 0; i < rig.block; ++i)
                {
                    ASSERT_EQ (rig.output.getSample (0, i), rig.input.getSample (0, i)) << "block " << block;
                    ASSERT_EQ (rig.output.getSample (1, i), 0.0f) << "block " << block;
                }
            }
        }
    }
}

// Channels beyond the layout's speakers never reach the renderer, and host channels beyond the
// renderer's outputs are silent.
TEST (MainProcessor, ChannelsWithoutASpeakerAreSilenced)
{
    struct Row
    {
        const char* what;
        int ins, outs;
        bool zemOn;
    };

    const Row rows[] = {
        { "surplus inputs, rendered", 4, 2, true },
        { "surplus inputs, dry", 4, 2, false },
        { "more outputs than speakers", 2, 6, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Rig rig (L::Stereo, row.ins, row.outs);
        rig.host.getApvtsManager().setBoolValueNotifyingHost (ids::zemOn, row.zemOn);

        for (int block = 0; block < 300; ++block)
        {
            rig.render ([] (int c, long i) { return c >= 2 ? noise (c, i) : 0.0f; });

            for (int channel = 0; channel < rig.output.getNumChannels(); ++channel)
                ASSERT_EQ (rig.outputPeak (channel), 0.0f) << "channel " << channel << ", block " << block;
        }
    }
}

TEST (MainProcessor, ASoloedSpeakerIsRenderedAlone)
{
    // `soloed` hears all six channels with L30 soloed; `alone` hears only the L30 channel.
    Rig soloed (L::Ch5_1, 6, 2);
    Rig alone (L::Ch5_1, 6, 2);
    soloed.speakers.setSolo (L::Ch5_1, S::L30);

    const auto all = [] (int c, long i) { return noise (c, i); };
    const auto leftSpeaker = [] (int c, long i) { return c == 0 ? noise (c, i) : 0.0f; };

    bool bothRender = false;
    for (int block = 0; block < maxBlocksToWait && ! bothRender; ++block)
    {
        soloed.render (all);
        alone.render (leftSpeaker);
        bothRender = rendersBinaurally (soloed.output) && rendersBinaurally (alone.output);
    }
    ASSERT_TRUE (bothRender);

    // Let the solo fade (100 ms) and the responses' memory of the muted speakers pass.
    for (int block = 0; block < 120; ++block)
    {
        soloed.render (all);
        alone.render (leftSpeaker);
    }

    for (int block = 0; block < 20; ++block)
    {
        soloed.render (all);
        alone.render (leftSpeaker);
        const auto peak = juce::jmax (alone.outputPeak (0), alone.outputPeak (1));
        ASSERT_GT (peak, 0.0f);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < soloed.block; ++i)
                ASSERT_NEAR (soloed.output.getSample (channel, i), alone.output.getSample (channel, i), 1.0e-4f * peak)
                    << "channel " << channel << ", sample " << i << ", block " << block;
    }
}

// Every sample of a block gets the solo/mute gains: the ramp runs across the whole block, and a
// muted speaker stays muted to the last sample. A block longer than prepared (which the owner
// never hands on) comes out silent rather than half processed.
TEST (MainProcessor, SoloRampsCoverTheWholeBlock)
{
    Rig rig (L::Stereo, 2, 2, 1024);
    rig.host.getApvtsManager().setBoolValueNotifyingHost (ids::zemOn, false);
    rig.speakers.setSolo (L::Stereo, S::L30);

    // Wait until the dry crossfade is complete and the right speaker's fade-out is over.
    ASSERT_TRUE (rig.renderUntil ([] (int c, long i) { return noise (c, i); }, [&]
    {
        if (rig.speakers.getSpeakerActivities (L::Stereo)[1].gainLevel.load() != 0.0f || rig.outputPeak (1) != 0.0f)
            return false;
        for (int i = 0; i < rig.block; ++i)
            if (rig.output.getSample (0, i) != rig.input.getSample (0, i))
                return false;
        return true;
    }));

    rig.speakers.setSolo (L::Stereo, S::R30); // R30 fades in, L30 fades out over 100 ms = 4800 samples

    ScopedAllocationCounter allocations;
    rig.render ([] (int c, long i) { return noise (c, i); }, 1000);
    EXPECT_EQ (allocations.getCount(), 0);

    const auto& records = rig.speakers.getSpeakerActivities (L::Stereo);
    EXPECT_NEAR (records[0].gainLevel.load(), 1.0f - 1000.0f / 4800.0f, 1.0e-5f);
    EXPECT_NEAR (records[1].gainLevel.load(), 1000.0f / 4800.0f, 1.0e-5f);

    // The ramp runs across the whole block: sample i carries gain i / 4800 on the right.
    for (int i = 0; i < 1000; i += 37)
        EXPECT_NEAR (rig.output.getSample (1, i), rig.input.getSample (1, i) * (float) i / 4800.0f, 2.0e-4f) << i;
    EXPECT_NE (rig.output.getSample (1, 999), 0.0f);

    rig.render ([] (int c, long i) { return noise (c, i); }, 1025);
    EXPECT_EQ (rig.outputPeak (0), 0.0f);
    EXPECT_EQ (rig.outputPeak (1), 0.0f);
}

TEST (MainProcessor, ProcessingAllocatesNothingWhateverTheBlockShape)
{
    Rig rig (L::Ch22_2, 24, 2, 512);

    // Let the background loading finish, so that installing the responses is part of what is
    // measured only where it really happens.
    ASSERT_TRUE (rig.renderUntilBinaural());

    juce::AudioBuffer<float> wide (26, 2048);
    juce::AudioBuffer<float> narrow (2, 512);
    const int sizes[] = { 512, 100, 1, 333, 512, 64, 2048, 7 };

    ScopedAllocationCounter allocations;

    for (int round = 0; round < 3; ++round)
    {
        for (const auto size : sizes)
        {
            juce::AudioBuffer<float> view (wide.getArrayOfWritePointers(), 26, size);
            rig.run (view);
            juce::AudioBuffer<float> standard (wide.getArrayOfWritePointers(), 24, juce::jmin (size, 512));
            rig.run (standard);
        }

        rig.run (narrow); // too few channels: left alone
    }

    EXPECT_EQ (allocations.getCount(), 0);
}

TEST (MainProcessor, ReleasedEngineIsSilentUntilPreparedAgain)
{
    Rig rig (L::Stereo, 2, 2);
    EXPECT_EQ (rig.engine.getName(), "MainProcessor");
    EXPECT_EQ (rig.engine.getRenderer().getTotalNumInputChannels(), 2);

    rig.engine.releaseResources();
    rig.render ([] (int c, long i) { return noise (c, i); });
    EXPECT_EQ (rig.outputPeak (0), 0.0f);
    EXPECT_EQ (rig.outputPeak (1), 0.0f);

    rig.engine.prepareToPlay (sampleRate, 256);

    EXPECT_TRUE (rig.renderUntilBinaural());
}

// Hosts prepare on threads of their own, often twice in a row (activate, change the buses,
// activate again), while the message thread runs: the chain comes out whole and renders. (The
// ThreadSanitizer build also runs this; the race the old graph-based chain had there showed up
// only now and then, in the raw-host tests.)
TEST (MainProcessor, PreparingOnTheHostsThreadWhileTheMessageThreadRunsIsSafe)
{
    Rig rig (L::Ch5_1, 6, 2);
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int round = 0; round < 20; ++round)
        {
            rig.engine.releaseResources();
            rig.engine.prepareToPlay (sampleRate, round % 2 == 0 ? 256 : 512);
        }
        done = true;
    });
    test::pumpUntil ([&] { return done.load(); }, 60000);
    host.join();

    EXPECT_EQ (rig.engine.getGainStage().getTotalNumInputChannels(), 6);
    EXPECT_EQ (rig.engine.getRenderer().getTotalNumInputChannels(), 6);
    EXPECT_EQ (rig.engine.getRenderer().getTotalNumOutputChannels(), 2);

    EXPECT_TRUE (rig.renderUntilBinaural());
}
