/*
 * Provides fake main processors and a fake factory for engine tests, all reporting into one
 * FakeEngineLog that the test owns. The factory records each requested layout and whether a
 * head-tracking grid was set, then builds a FakeMainProcessor that scales audio by a gain unique
 * to its layout. Prepare, release and create go through enter and leave, so a test can see the
 * largest number of lifecycle calls that overlapped. Flags on the log make create or prepare
 * throw, and decide whether response exchanges are accepted.
 */
#pragma once

#include "engine/EarlyResponseGrid.h"
#include "engine/IMainProcessor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvane::test
{

/** What the fake main processors of one test did, shared with the test. */
struct FakeEngineLog
{
    std::vector<SpeakerLayoutID> builtLayouts; // message thread only
    std::atomic<int> prepareCalls { 0 };
    std::atomic<int> releaseCalls { 0 };
    std::atomic<int> processCalls { 0 };
    std::atomic<bool> throwOnCreate { false };
    std::atomic<bool> throwOnPrepare { false };
    std::atomic<int> sourcesSet { 0 };
    std::atomic<int> exchanges { 0 };          // responses a main processor took while running
    std::atomic<bool> acceptExchanges { false };
    std::vector<bool> builtFollowingHead;              // per build: whether it had early responses; message thread only
    std::shared_ptr<const IDirectionalSource> directions; // what the factory offers for following the head
    int lifecycleDelayMilliseconds = 0; // widens the window in which overlapping calls would meet

    std::atomic<int> inLifecycle { 0 };
    std::atomic<int> maxInLifecycle { 0 };

    void enter()
    {
        // Raises maxInLifecycle to the current depth. compare_exchange_weak reloads seen on
        // failure, so the loop retries until it stores the value or another thread has stored one
        // at least as large.
        const auto now = ++inLifecycle;
        auto seen = maxInLifecycle.load();
        while (now > seen && ! maxInLifecycle.compare_exchange_weak (seen, now)) {}

        // The sleep happens while still counted as inside, so an overlapping call on another
        // thread shows up as a depth of 2.
        if (lifecycleDelayMilliseconds > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (lifecycleDelayMilliseconds));
    }

    void leave() { --inLifecycle; }
};

/** A distinct, recognisable gain per layout, so a test can hear which main processor runs. */
inline float fakeGainFor (SpeakerLayoutID id)
{
    // A layout whose integer value is 3 gives 0.53, so each layout leaves a different level in the
    // output.
    return 0.5f + 0.01f * static_cast<float> (static_cast<int> (id));
}

/** Multiplies every channel by its layout's gain. */
class FakeMainProcessor final : public IMainProcessor
{
public:
    FakeMainProcessor (FakeEngineLog& logIn, SpeakerLayoutID idIn) : log (logIn), id (idIn) {}

    void prepareToPlay (double, int) override
    {
        log.enter();
        // The flag is read and the call counted inside the window, and the throw comes after
        // leave, so a failing prepare still counts and does not leave inLifecycle raised.
        const auto shouldThrow = log.throwOnPrepare.load();
        ++log.prepareCalls;
        log.leave();

        if (shouldThrow)
            throw std::runtime_error ("prepare failed");
    }

    void startAtTargetGains() noexcept override {}

    bool exchangeResponses (ResponseSet, double) override
    {
        // Exchanges are refused and not counted until the test sets acceptExchanges.
        if (! log.acceptExchanges.load())
            return false;
        ++log.exchanges;
        return true;
    }

    void setSettings (const EngineSettings&) noexcept override {}

    void releaseResources() override
    {
        log.enter();
        ++log.releaseCalls;
        log.leave();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++log.processCalls;
        buffer.applyGain (fakeGainFor (id));
    }

    using IMainProcessor::processBlock;

private:
    FakeEngineLog& log;
    SpeakerLayoutID id;
};

class FakeMainProcessorFactory final : public IMainProcessorFactory
{
public:
    explicit FakeMainProcessorFactory (FakeEngineLog& logIn) : log (logIn) {}

    std::unique_ptr<IMainProcessor> create (ISpeakerActivityController*,
                                            const juce::AudioProcessor::BusesLayout& layout,
                                            SpeakerLayoutID id) override
    {
        log.enter();
        // The layout is recorded before the throw check, so a failed build appears in builtLayouts
        // but not in builtFollowingHead.
        log.builtLayouts.push_back (id);
        const auto shouldThrow = log.throwOnCreate.load();
        log.leave();

        if (shouldThrow)
            throw std::runtime_error ("create failed");

        // Reflects the last grid given to setHeadTrackingGrid before this call, so a grid set
        // afterwards does not change this entry.
        log.builtFollowingHead.push_back (grid != nullptr);
        auto processor = std::make_unique<FakeMainProcessor> (log, id);
        processor->setBusesLayout (layout);
        return processor;
    }

    void setResponseSource (std::shared_ptr<const IResponseSource>) override { ++log.sourcesSet; }
    // Only stored here; it takes effect through the next create.
    void setHeadTrackingGrid (std::shared_ptr<const EarlyResponseGrid> g) override { grid = std::move (g); }
    std::shared_ptr<const IDirectionalSource> getDirectionalSource() const override { return log.directions; }

private:
    FakeEngineLog& log;
    std::shared_ptr<const EarlyResponseGrid> grid;
};

} // namespace quorvane::test
