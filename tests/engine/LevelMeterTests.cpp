#include "engine/LevelAnalyzer.h"
#include "engine/LevelMeterManager.h"
#include "support/AllocationCounter.h"
#include "support/FakeProcessorState.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace quorvane
{
namespace
{
using namespace std::chrono_literals;

constexpr double sampleRate = 48000.0;
constexpr int window = 1440; // 30 ms at 48 kHz; a queue holds one sample less

juce::AudioBuffer<float> makeBuffer (int numChannels, int numSamples, const std::function<float (int channel, int index)>& f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, f (ch, i));
    return buffer;
}

TEST (SampleBufferQueue, KeepsOrderAcrossTheWrapAndDropsWhatDoesNotFit)
{
    SampleBufferQueue<float> queue (8); // holds 7

    const float first[] = { 1, 2, 3, 4, 5 };
    EXPECT_EQ (queue.push (first, 5), 5);

    float out[16] {};
    EXPECT_EQ (queue.pop (out, 3), 3);
    EXPECT_EQ (out[0], 1.0f);
    EXPECT_EQ (out[2], 3.0f);

    // 2 queued, room for 5: the write wraps around the end of the storage, the sixth is dropped.
    const float second[] = { 6, 7, 8, 9, 10, 11 };
    EXPECT_EQ (queue.push (second, 6), 5);
    EXPECT_EQ (queue.getNumReady(), 7);

    EXPECT_EQ (queue.pop (out, 16), 7);
    const float expected[] = { 4, 5, 6, 7, 8, 9, 10 };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (out[i], expected[i]) << "at " << i;

    EXPECT_EQ (queue.pop (out, 4), 0);
}

struct LevelCase
{
    const char* name;
    std::function<float (int, int)> signal;
    float peak[2];
    float rms[2];

    friend void PrintTo (const LevelCase& c, std::ostream* os) { *os << c.name; }
};

class LevelAnalyzerLevels : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P (LevelAnalyzerLevels, OneFullWindowGivesPeakAndRmsPerChannel)
{
    const auto& c = GetParam();
    LevelAnalyzer analyzer;
    analyzer.stopTimer(); // ticks are driven by the test
    analyzer.setNumChannels (2);
    analyzer.setInterval (sampleRate, 30ms, 60ms);
    ASSERT_EQ (analyzer.getWindowSize(), window);

    analyzer.push (makeBuffer (2, window, c.signal));
    analyzer.timerCallback();

    juce::Array<float> peak, rms;
    analyzer.getPeakLevels (peak);
    analyzer.getRMSLevels (rms);
    ASSERT_EQ (peak.size(), 2);
    ASSERT_EQ (rms.size(), 2);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR (peak[ch], c.peak[ch], 1e-3f) << "channel " << ch;
        EXPECT_NEAR (rms[ch], c.rms[ch], 2e-3f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals,
    LevelAnalyzerLevels,
    ::testing::Values (
        // 1 kHz, amplitude 1 on the left; a quarter of that, inverted, on the right.
        LevelCase { "sine",
                    [] (int ch, int i) { return (ch == 0 ? 1.0f : -0.25f) * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * i / 48000.0f); },
                    { 1.0f, 0.25f },
                    { 0.70711f, 0.17678f } },
        LevelCase { "constant", [] (int ch, int) { return ch == 0 ? -0.5f : 0.0f; }, { 0.5f, 0.0f }, { 0.5f, 0.0f } },
        // A single negative spike: the peak is the absolute value of the minimum.
        LevelCase { "spike", [] (int ch, int i) { return ch == 1 && i == 700 ? -0.9f : 0.0f; }, { 0.0f, 0.9f }, { 0.0f, 0.9f / std::sqrt (1439.0f) } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (LevelAnalyzer, SamplesBeyondAFullQueueAreDroppedNotWrappedOver)
{
    LevelAnalyzer analyzer;
    analyzer.stopTimer();
    analyzer.setNumChannels (1);
    analyzer.setInterval (sampleRate, 30ms, 60ms);

    // The first window-worth is quiet, everything after it loud and must be dropped.
    analyzer.push (makeBuffer (1, 3 * window, [] (int, int i) { return i < window - 1 ? 0.25f : 1.0f; }));
    analyzer.timerCallback();

    juce::Array<float> peak;
    analyzer.getPeakLevels (peak);
    EXPECT_FLOAT_EQ (peak[0], 0.25f);

    // Nothing of the dropped part is left for the next window.
    analyzer.push (makeBuffer (1, window - 1, [] (int, int) { return 0.125f; }));
    analyzer.timerCallback();
    analyzer.getPeakLevels (peak);
    EXPECT_FLOAT_EQ (peak[0], 0.125f);
}

TEST (LevelAnalyzer, PartialWindowWaitsForTheTimeoutAndSilenceFallsToZero)
{
    LevelAnalyzer analyzer;
    analyzer.stopTimer();
    analyzer.setNumChannels (1);
    // Taken before the reconfiguration starts the analyser's clock, and below around each tick
    // (start before, end after), so that the bounds hold whatever the clock's granularity.
    const auto start = juce::Time::getCurrentTime().toMilliseconds();
    analyzer.setInterval (sampleRate, 30ms, 60ms);

    analyzer.push (makeBuffer (1, 100, [] (int, int) { return 0.5f; }));

    struct Tick
    {
        juce::int64 start, end;
    };
    juce::Array<float> peak;
    const auto waitForPeak = [&] (float expected)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        for (;;)
        {
            const auto tickStart = juce::Time::getCurrentTime().toMilliseconds();
            analyzer.timerCallback();
            const auto tickEnd = juce::Time::getCurrentTime().toMilliseconds();
            analyzer.getPeakLevels (peak);
            if (peak[0] == expected || juce::Time::getMillisecondCounter() > deadline)
                return Tick { tickStart, tickEnd };
            juce::Thread::sleep (2);
        }
    };

    const auto analysed = waitForPeak (0.5f);
    EXPECT_FLOAT_EQ (peak[0], 0.5f);
    EXPECT_GT (analysed.end - start, 60) << "a partial window must wait for the timeout";

    const auto silent = waitForPeak (0.0f);
    EXPECT_FLOAT_EQ (peak[0], 0.0f);
    EXPECT_GT (silent.end - analysed.start, 60) << "levels must hold until the timeout";
}

TEST (LevelMeterManager, InputSideFollowsTheLayoutOutputSideStaysStereo)
{
    test::FakeProcessorState state;
    state.choose ("5.1ch");

    {
        LevelMeterManager meters (&state);
        meters.prepareToPlay (sampleRate, 24, 2);

        juce::Array<float> in, out;
        meters.getInputPeakLevels (in);
        meters.getOutputRMSLevels (out);
        EXPECT_EQ (in.size(), 6);
        EXPECT_EQ (out.size(), 2);

        // Both sides measure what is pushed, on the analysers' own timers.
        meters.pushInputBuffer (makeBuffer (24, window, [] (int ch, int) { return 0.1f * static_cast<float> (ch + 1); }));
        meters.pushOutputBuffer (makeBuffer (2, window, [] (int ch, int) { return ch == 0 ? 0.75f : -0.25f; }));
        ASSERT_TRUE (test::pumpUntil ([&] { meters.getInputPeakLevels (in); meters.getOutputRMSLevels (out); return in[5] > 0.0f && out[0] > 0.0f; }, 5000));
        EXPECT_NEAR (in[0], 0.1f, 1e-6f);
        EXPECT_NEAR (in[5], 0.6f, 1e-6f);
        EXPECT_NEAR (out[0], 0.75f, 1e-6f);
        EXPECT_NEAR (out[1], 0.25f, 1e-6f);

        state.choose ("Stereo");
        ASSERT_TRUE (test::pumpUntil ([&] { meters.getInputPeakLevels (in); return in.size() == 2; }, 5000));
        meters.getInputPeakLevels (in);
        meters.getInputRMSLevels (out);
        EXPECT_EQ (in, juce::Array<float> (0.0f, 0.0f));
        EXPECT_EQ (out, juce::Array<float> (0.0f, 0.0f));
        meters.getOutputPeakLevels (out);
        EXPECT_EQ (out.size(), 2);
    }

    EXPECT_EQ (state.getNumListeners (ParameterIds::channelConfig), 0u) << "the manager must unregister";
}

TEST (LevelMeterManager, PushingNeverAllocates)
{
    test::FakeProcessorState state;
    state.choose ("22.2ch");
    LevelMeterManager meters (&state);
    meters.prepareToPlay (sampleRate, 24, 2);

    const auto input = makeBuffer (24, 512, [] (int, int i) { return i % 2 ? 0.5f : -0.5f; });
    const auto output = makeBuffer (2, 512, [] (int, int) { return 0.25f; });

    test::ScopedAllocationCounter allocations;
    for (int block = 0; block < 20; ++block) // enough to fill and overflow every queue
    {
        meters.pushInputBuffer (input);
        meters.pushOutputBuffer (output);
    }

    // A host that changes the layout during playback does so inside its process() call: there
    // the meters only take note, and reshape on the message thread.
    meters.parameterChanged (ParameterIds::channelConfig, 5.0f);
    EXPECT_EQ (allocations.getCount(), 0);
}

// An audio thread pushes without pause while the message thread switches layouts, re-prepares
// and lets the analysers' timers run: no queue may be used while it is replaced (a sanitizer
// build turns any such use into a failure), and the meters end up shaped for the last layout.
TEST (LevelMeterManager, ReconfigurationWhilePushingAndAnalysingIsSafe)
{
    test::FakeProcessorState state;
    LevelMeterManager meters (&state);
    meters.prepareToPlay (sampleRate, 24, 2);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        const auto input = makeBuffer (24, 256, [] (int ch, int) { return 0.01f * static_cast<float> (ch); });
        const auto output = makeBuffer (2, 256, [] (int, int) { return 0.5f; });
        while (running)
        {
            meters.pushInputBuffer (input);
            meters.pushOutputBuffer (output);
            ++blocks;
        }
    });

    const std::vector<SpeakerLayoutID> layouts { SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch22_2, SpeakerLayoutID::Ch5_1,
                                                 SpeakerLayoutID::Ch7_1_4_Tp30, SpeakerLayoutID::LFE };
    juce::Array<float> levels;
    for (int round = 0; round < 200; ++round)
    {
        state.choose (getSpeakerLayout (layouts[static_cast<size_t> (round) % layouts.size()]).name);
        if (round % 7 == 0)
            meters.prepareToPlay (round % 2 ? 44100.0 : 48000.0, 24, 2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        meters.getInputPeakLevels (levels);
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);

    state.choose ("5.1ch");
    ASSERT_TRUE (test::pumpUntil ([&] { meters.getInputRMSLevels (levels); return levels.size() == 6; }, 5000));
}

} // namespace
} // namespace quorvane

#include "core/ApvtsManager.h"
#include "engine/ProcessorBase.h"
#include "support/FakeAudioState.h"

namespace quorvane
{
namespace
{

TEST (LevelMeterManager, FollowsTheRealParameterTree)
{
    ProcessorBase processor;
    test::FakeAudioState audio (24);
    ApvtsManager parameters (processor, audio);
    LevelMeterManager meters (&parameters);

    juce::Array<float> levels;
    meters.getInputPeakLevels (levels);
    EXPECT_EQ (levels.size(), 2) << "a fresh tree chooses Stereo";

    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("22.2ch"));
    EXPECT_TRUE (test::pumpUntil ([&] { meters.getInputPeakLevels (levels); return levels.size() == 24; }, 5000));

    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("LFE"));
    EXPECT_TRUE (test::pumpUntil ([&] { meters.getInputRMSLevels (levels); return levels.size() == 1; }, 5000));
}

} // namespace
} // namespace quorvane
