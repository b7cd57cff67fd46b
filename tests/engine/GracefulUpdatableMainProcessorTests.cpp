#include "engine/GracefulUpdatableMainProcessor.h"

#include "core/ParameterIds.h"
#include "core/SpeakerActivityManager.h"
#include "engine/FakeMainProcessor.h"
#include "support/AllocationCounter.h"
#include "support/FixtureProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;

namespace
{
using L = SpeakerLayoutID;
using State = IGracefulUpdatableProcessor::FadeState;

constexpr int generousTimeoutMs = 60000;
/** Until a timer of the test's own, started now and due after the wrapper's 100 ms poll has run
    at least twice, has fired: a check that nothing changed then comes after the moment it would
    have changed. */
constexpr int timerTicks = 250;

float decibelsToGain (float decibels)
{
    return decibels > -48.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

/** A wrapper around fake main processors, driven the way the plug-in processor drives it. The
    test thread is both the message thread (pumped explicitly) and the audio thread. */
class GracefulWrapperTest : public ::testing::Test
{
protected:
    void SetUp() override { create(); }

    void create (double sampleRate = 48000.0, int blockSize = 256, bool prepare = true)
    {
        wrapper.reset();
        log.builtLayouts.clear();
        log.prepareCalls = 0;
        log.processCalls = 0;
        wrapper = createGracefulUpdatableMainProcessor (&host, host.getApvtsManager(), &speakers, std::make_unique<FakeMainProcessorFactory> (log));
        wrapper->setBusesLayout (createCanonicalBusesLayout (2, 2));
        this->blockSize = blockSize;

        if (prepare)
            wrapper->prepareToPlay (sampleRate, blockSize);

        buffer.setSize (2, blockSize);
    }

    /** One block of DC at 1.0 through the wrapper; the output stays in `buffer`. */
    void processDc (int numSamples = -1)
    {
        buffer.setSize (buffer.getNumChannels(), numSamples < 0 ? blockSize : numSamples, false, false, true);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 1.0f, buffer.getNumSamples());

        wrapper->processBlock (buffer, midi);
        recorded.insert (recorded.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    }

    bool isSettledOn (L layout) const
    {
        return ! log.builtLayouts.empty() && log.builtLayouts.back() == layout && wrapper->getMainProcessor() != nullptr
            && wrapper->getFadeState() == State::active && wrapper->getFadeLevelDecibels() == 0.0f;
    }

    /** Pumps and processes until the wrapper runs `layout` at full level. */
    void settleOn (L layout)
    {
        ASSERT_TRUE (pumpUntil ([&] { return isSettledOn (layout); }, generousTimeoutMs, [&] { processDc(); }))
            << "never settled on layout " << (int) layout;
    }

    FixtureProcessor host;
    SpeakerActivityManager speakers;
    FakeEngineLog log;
    std::unique_ptr<IGracefulUpdatableMainProcessor> wrapper;
    int blockSize = 256;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> recorded; // channel 0 of every processed block
};
} // namespace

// Hosts process straight after preparing, before the message thread has run even once (an
// offline bounce does so faster than real time): the first block must already be rendered.
TEST_F (GracefulWrapperTest, PreparationBuildsTheChosenLayoutForTheFirstBlock)
{
    host.setLayout ("5.1ch");
    create (48000.0, 256, false);

    // Before any preparation there is nothing to render with: the input passes.
    processDc();
    EXPECT_EQ (buffer.getSample (1, blockSize - 1), 1.0f);

    wrapper->prepareToPlay (48000.0, 256);
    EXPECT_EQ (log.builtLayouts, std::vector<L> { L::Ch5_1 });
    EXPECT_EQ (log.prepareCalls.load(), 1);

    processDc();
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), fakeGainFor (L::Ch5_1)) << "channel " << channel << ", sample " << i;

    // Preparing again (new rate, block size or buses) builds afresh and renders at once.
    wrapper->releaseResources();
    wrapper->prepareToPlay (44100.0, 512);
    processDc (512);
    EXPECT_EQ (buffer.getSample (0, 0), fakeGainFor (L::Ch5_1));
    EXPECT_EQ (log.builtLayouts.size(), 2u);

    // The timer finds nothing new to do afterwards.
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (log.builtLayouts.size(), 2u);
}

// Offline the host renders far faster than the message thread's timer looks: a layout change
// is applied before the next block rather than after seconds of audio passed through.
TEST_F (GracefulWrapperTest, OfflineALayoutChangeIsAppliedBeforeTheNextBlock)
{
    host.setNonRealtime (true);
    host.setLayout ("7.1ch");
    processDc();
    EXPECT_EQ (log.builtLayouts.back(), L::Ch7_1);
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (buffer.getSample (0, i), fakeGainFor (L::Ch7_1)) << "sample " << i;

    // The timer, when it runs at last, finds the change done: no fade, no second build.
    const auto builds = log.builtLayouts.size();
    recorded.clear();
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (log.builtLayouts.size(), builds);
    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ (recorded[i], fakeGainFor (L::Ch7_1)) << "level moved at sample " << i;

    // A fade-out the timer started meanwhile in real time is overtaken by the next offline block.
    host.setNonRealtime (false);
    host.setLayout ("LCR");
    ASSERT_TRUE (pumpUntil ([&] { return wrapper->getFadeState() != State::active; }, generousTimeoutMs));
    host.setNonRealtime (true);
    processDc();
    EXPECT_EQ (log.builtLayouts.back(), L::LCR);
    EXPECT_EQ (buffer.getSample (0, 0), fakeGainFor (L::LCR));
    EXPECT_EQ (wrapper->getFadeState(), State::active);
    host.setNonRealtime (false);
}

// New responses handed over from the message thread while the host plays in real time come in
// through the running main processor's crossfade; offline they are built into the engine before
// the next block, so that a bounce never starts inside a crossfade, and nothing fades.
TEST_F (GracefulWrapperTest, NewResponsesCrossfadeInRealTimeAndAreBuiltBeforeTheNextOfflineBlock)
{
    log.acceptExchanges = true;
    host.setLayout ("5.1ch");
    settleOn (L::Ch5_1);

    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        host.setNonRealtime (offline);
        const auto builds = log.builtLayouts.size();
        const auto exchanges = log.exchanges.load();

        wrapper->setResponseSource (getBuiltInResponseSource(), 0.05, false);
        EXPECT_EQ (wrapper->getFadeState(), State::active);
        processDc();

        EXPECT_EQ (log.exchanges.load() - exchanges, offline ? 0 : 1);
        EXPECT_EQ (log.builtLayouts.size() - builds, offline ? 1u : 0u);
        EXPECT_EQ (log.builtLayouts.back(), L::Ch5_1);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (0, i), fakeGainFor (L::Ch5_1)) << "sample " << i;
    }
    host.setNonRealtime (false);
}

// The fade moves linearly in dB from 0 dB to −48 dB over floor(50 ms) of samples, applied per
// block as a linear gain ramp, then the output is exact zeros until the rebuild, then the same
// curve upwards.
TEST_F (GracefulWrapperTest, FadesLinearlyInDecibelsOverFiftyMilliseconds)
{
    struct Row
    {
        double sampleRate;
        int blockSize;
        int expectedDuration;
    };

    const Row rows[] = { { 48000.0, 256, 2400 }, { 44100.0, 512, 2205 }, { 96000.0, 64, 4800 }, { 48000.0, 1000, 2400 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.sampleRate << " Hz, blocks of " << row.blockSize);
        create (row.sampleRate, row.blockSize);
        EXPECT_EQ (wrapper->getFadingDuration(), row.expectedDuration);
        settleOn (L::Stereo);

        const auto level = fakeGainFor (L::Stereo);
        const auto duration = row.expectedDuration;
        const auto blocksToSilence = (duration + row.blockSize - 1) / row.blockSize;

        recorded.clear();
        wrapper->startFadingOut();

        for (int block = 0; block < blocksToSilence; ++block)
        {
            ASSERT_FALSE (wrapper->isSilent()) << "silent after only " << block << " blocks";
            processDc();
        }

        ASSERT_TRUE (wrapper->isSilent());

        for (int block = 0; block < blocksToSilence; ++block)
        {
            const auto samplesBefore = block * row.blockSize;
            const auto expectedDecibels = -48.0f * (float) juce::jmin (samplesBefore, duration) / (float) duration;
            EXPECT_NEAR (recorded[(size_t) samplesBefore], level * decibelsToGain (expectedDecibels), 2.0e-5f) << "block " << block;
        }

        for (size_t i = 1; i < recorded.size(); ++i)
            ASSERT_LE (recorded[i], recorded[i - 1]) << "fade-out rises at sample " << i;

        recorded.clear();
        for (int block = 0; block < 3; ++block)
            processDc();

        for (const auto sample : recorded)
            ASSERT_EQ (sample, 0.0f);

        // Rebuild (same layout again), then the fade-in.
        ASSERT_TRUE (pumpUntil ([&] { return wrapper->getFadeState() == State::active; }, generousTimeoutMs));
        recorded.clear();

        for (int block = 0; block < blocksToSilence + 1; ++block)
            processDc();

        EXPECT_EQ (recorded.front(), 0.0f);

        for (int block = 0; block < blocksToSilence; ++block)
        {
            const auto samplesBefore = block * row.blockSize;
            const auto expectedDecibels = -48.0f + 48.0f * (float) juce::jmin (samplesBefore, duration) / (float) duration;
            EXPECT_NEAR (recorded[(size_t) samplesBefore], level * decibelsToGain (expectedDecibels), 2.0e-5f) << "block " << block;
        }

        for (size_t i = 1; i < recorded.size(); ++i)
            ASSERT_GE (recorded[i], recorded[i - 1]) << "fade-in falls at sample " << i;

        EXPECT_EQ (recorded.back(), level);
        EXPECT_EQ (log.builtLayouts.size(), 2u) << "built by the preparation, and once after the fade-out";
    }
}

TEST_F (GracefulWrapperTest, TwoChangesWithinOneTimerPeriodRebuildOnceForTheSecond)
{
    settleOn (L::Stereo);

    host.setLayout ("5.1ch");
    host.setLayout ("7.1ch");
    settleOn (L::Ch7_1);

    // Several more timer ticks: nothing else may be built.
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (log.builtLayouts, (std::vector<L> { L::Stereo, L::Ch7_1 }));
    EXPECT_EQ (buffer.getSample (0, 0), fakeGainFor (L::Ch7_1));
}

TEST_F (GracefulWrapperTest, ChoosingTheCurrentLayoutAgainCausesNoFade)
{
    settleOn (L::Stereo);
    recorded.clear();

    host.setLayout ("5.1ch");
    host.setLayout ("Stereo"); // back before the timer saw the change
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));
    host.setLayout ("Stereo");
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));

    EXPECT_EQ (log.builtLayouts, std::vector<L> { L::Stereo });

    for (size_t i = 0; i < recorded.size(); ++i)
        ASSERT_EQ (recorded[i], fakeGainFor (L::Stereo)) << "level moved at sample " << i;
}

TEST_F (GracefulWrapperTest, ALaterChoiceDuringTheFadeWins)
{
    settleOn (L::Stereo);
    host.setLayout ("5.1ch");

    // Fade out until silent, without giving the message thread a chance to rebuild yet.
    ASSERT_TRUE (pumpUntil ([&] { return wrapper->getFadeState() == State::fadingOut; }, generousTimeoutMs, [&] { processDc(); }));
    while (! wrapper->isSilent())
        processDc();

    // While silent every block is cleared, whatever comes in.
    juce::Random random (7);
    for (int block = 0; block < 5; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        wrapper->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), 0.0f);
    }

    host.setLayout ("22.2ch");
    settleOn (L::Ch22_2);

    // The timer may or may not have read 5.1ch before the choice moved on; 22.2ch is built last
    // and only once.
    EXPECT_EQ (log.builtLayouts.back(), L::Ch22_2);
    EXPECT_EQ (std::count (log.builtLayouts.begin(), log.builtLayouts.end(), L::Ch22_2), 1);
    EXPECT_LE (log.builtLayouts.size(), 3u);
}

TEST_F (GracefulWrapperTest, ARebuildBeforeTheHostPreparesWaitsForThePreparation)
{
    create (48000.0, 256, false);

    // Unprepared, the fade has no length: it ends in its first block.
    wrapper->startFadingOut();
    processDc();
    EXPECT_TRUE (wrapper->isSilent());

    ASSERT_TRUE (pumpUntil ([&] { return wrapper->getMainProcessor() != nullptr && wrapper->getFadeState() == State::active; },
                            generousTimeoutMs));
    EXPECT_EQ (log.prepareCalls.load(), 0); // no rate to prepare for yet

    wrapper->prepareToPlay (48000.0, 256);
    EXPECT_EQ (log.prepareCalls.load(), 1);

    const auto processedBefore = log.processCalls.load();
    processDc();
    EXPECT_EQ (log.processCalls.load(), processedBefore + 1);
}

// A host that narrows or widens the buses prepares again; the layout stays, and so does the
// rendering, now for the new buses.
TEST_F (GracefulWrapperTest, HostBusChangeWithoutLayoutChangeKeepsRendering)
{
    settleOn (L::Stereo);

    wrapper->releaseResources();
    wrapper->setBusesLayout (createCanonicalBusesLayout (6, 2));
    wrapper->prepareToPlay (48000.0, 256);
    buffer.setSize (6, blockSize);

    processDc();
    EXPECT_EQ (log.builtLayouts.back(), L::Stereo);
    ASSERT_NE (wrapper->getMainProcessor(), nullptr);
    EXPECT_EQ (wrapper->getMainProcessor()->getBusesLayout(), createCanonicalBusesLayout (6, 2));
    for (int channel = 0; channel < 6; ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), fakeGainFor (L::Stereo)) << "channel " << channel;
}

TEST_F (GracefulWrapperTest, AFailedRebuildLeavesAPassThroughAndTheNextChangeRecovers)
{
    settleOn (L::Stereo);

    log.throwOnCreate = true;
    host.setLayout ("5.1ch");
    ASSERT_TRUE (pumpUntil ([&] { return log.builtLayouts.size() == 2 && wrapper->getFadeState() == State::active
                                         && wrapper->getFadeLevelDecibels() == 0.0f; },
                            generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (wrapper->getMainProcessor(), nullptr);
    processDc();
    EXPECT_EQ (buffer.getSample (0, blockSize - 1), 1.0f);

    log.throwOnCreate = false;
    log.throwOnPrepare = true;
    host.setLayout ("7.1ch");
    ASSERT_TRUE (pumpUntil ([&] { return log.builtLayouts.size() == 3 && wrapper->getFadeState() == State::active
                                         && wrapper->getFadeLevelDecibels() == 0.0f; },
                            generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (wrapper->getMainProcessor(), nullptr);

    log.throwOnPrepare = false;
    host.setLayout ("LCR");
    settleOn (L::LCR);
    processDc();
    EXPECT_EQ (buffer.getSample (0, 0), fakeGainFor (L::LCR));
}

// Hosts may prepare and release on a thread of their own. Audio processing is stopped then, but
// a rebuild on the message thread may be under way: the two must take turns.
TEST_F (GracefulWrapperTest, HostPreparationNeverOverlapsARebuild)
{
    settleOn (L::Stereo);
    log.lifecycleDelayMilliseconds = 2;
    const L layouts[] = { L::Ch5_1, L::Ch7_1, L::LCR, L::Quadraphonic };

    for (const auto layout : layouts)
    {
        host.setLayout (getSpeakerLayout (layout).name);
        ASSERT_TRUE (pumpUntil ([&] { return wrapper->isSilent(); }, generousTimeoutMs, [&] { processDc(); }));

        std::atomic<bool> hostDone { false };
        std::thread hostThread ([&]
        {
            for (int i = 0; i < 15; ++i)
            {
                wrapper->releaseResources();
                wrapper->prepareToPlay (48000.0, 256);
            }

            hostDone = true;
        });

        ASSERT_TRUE (pumpUntil ([&] { return hostDone.load() && wrapper->getFadeState() == State::active; }, generousTimeoutMs));
        hostThread.join();
        settleOn (layout);
    }

    EXPECT_EQ (log.maxInLifecycle.load(), 1);
    EXPECT_EQ (log.inLifecycle.load(), 0);
}

TEST_F (GracefulWrapperTest, ProcessingAllocatesNothingInAnyFadeState)
{
    settleOn (L::Stereo);

    const auto countAllocations = [&] (int numBlocks)
    {
        ScopedAllocationCounter counter;

        for (int block = 0; block < numBlocks; ++block)
            wrapper->processBlock (buffer, midi);

        return counter.getCount();
    };

    EXPECT_EQ (countAllocations (10), 0) << "active";

    wrapper->startFadingOut();
    EXPECT_EQ (countAllocations (3), 0) << "fading out";

    ScopedAllocationCounter untilSilent;
    while (! wrapper->isSilent())
        wrapper->processBlock (buffer, midi);
    EXPECT_EQ (untilSilent.getCount(), 0) << "end of the fade-out";

    EXPECT_EQ (countAllocations (5), 0) << "silent";

    ASSERT_TRUE (pumpUntil ([&] { return wrapper->getFadeState() == State::active; }, generousTimeoutMs));
    EXPECT_EQ (countAllocations (20), 0) << "fading in and back at full level";
}

namespace
{
/** Early responses of silence for every direction, or none at all: a set that cannot be read. */
class CountedDirections final : public IDirectionalSource
{
public:
    explicit CountedDirections (bool failsToUse, std::string keyToUse = {})
        : fails (failsToUse), key (keyToUse.empty() ? (failsToUse ? "unreadable directions" : "silent directions") : std::move (keyToUse))
    {
    }
    std::string getKey() const override { return key; }
    void make (const std::vector<std::array<double, 2>>& directions, double, const ResponseGenerator::DirectionSink& sink,
               const std::atomic<bool>&) const override
    {
        ++calls;
        if (fails)
            throw std::runtime_error ("the set cannot be read");
        for (size_t i = 0; i < directions.size(); ++i)
            sink (i, { std::vector<float> (64, 0.0f), std::vector<float> (64, 0.0f) });
    }
    mutable std::atomic<int> calls { 0 };

private:
    const bool fails;
    const std::string key;
};
} // namespace

// Offline, a block with head tracking newly on waits for the early responses and is built with
// them; switched off, the next block is built without. Early responses that cannot be made are
// asked for once: every later block, offline or in real time, renders without them, without
// waiting or rebuilding, and the status says why.
TEST_F (GracefulWrapperTest, HeadTrackingIsBuiltInBeforeTheNextOfflineBlockAndAFailureIsNotRetried)
{
    host.setNonRealtime (true);
    const auto silent = std::make_shared<CountedDirections> (false);
    log.directions = silent;
    EngineSettings settings;
    settings.headTracking = true;
    wrapper->setEngineSettings (settings);
    processDc();
    ASSERT_FALSE (log.builtFollowingHead.empty());
    EXPECT_TRUE (log.builtFollowingHead.back());
    EXPECT_EQ (silent->calls.load(), 1);

    settings.headTracking = false;
    wrapper->setEngineSettings (settings);
    processDc();
    EXPECT_FALSE (log.builtFollowingHead.back());

    const auto unreadable = std::make_shared<CountedDirections> (true);
    log.directions = unreadable;
    settings.headTracking = true;
    wrapper->setEngineSettings (settings);
    processDc();
    const auto builds = log.builtLayouts.size();
    for (int block = 0; block < 20; ++block)
        processDc();
    EXPECT_EQ (log.builtLayouts.size(), builds);
    EXPECT_EQ (unreadable->calls.load(), 1);
    EXPECT_NE (wrapper->getHeadTrackingStatus().message.find ("the set cannot be read"), std::string::npos)
        << wrapper->getHeadTrackingStatus().message;

    host.setNonRealtime (false);
    ASSERT_TRUE (drainMessagesAndTimers (timerTicks, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (unreadable->calls.load(), 1);
    EXPECT_FALSE (log.builtFollowingHead.back());
}

// A new response source (another HRTF set) while following the head: the engine built for it
// does not mix the old set's early parts with the new set's late parts; it follows the head
// again once the new set's early parts are made.
TEST_F (GracefulWrapperTest, ANewSetIsNotMixedWithTheOldSetsEarlyParts)
{
    host.setNonRealtime (true);
    log.directions = std::make_shared<CountedDirections> (false);
    EngineSettings settings;
    settings.headTracking = true;
    wrapper->setEngineSettings (settings);
    processDc();
    ASSERT_TRUE (log.builtFollowingHead.back());

    host.setNonRealtime (false);
    const auto other = std::make_shared<CountedDirections> (false, "another set's directions");
    log.directions = other;
    wrapper->setResponseSource (getBuiltInResponseSource(), 0.05, false);
    const auto firstBuild = log.builtFollowingHead.size();
    ASSERT_TRUE (pumpUntil ([&] { return log.builtFollowingHead.size() > firstBuild; }, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_FALSE (log.builtFollowingHead[firstBuild]) << "the new set's engine was built with the old set's early parts";
    ASSERT_TRUE (pumpUntil ([&] { return log.builtFollowingHead.back(); }, generousTimeoutMs, [&] { processDc(); }));
    EXPECT_EQ (other->calls.load(), 1);
}
