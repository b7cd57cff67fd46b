// Motion-to-sound latency through the built VST3, hosted as a DAW hosts it and run at real-time
// pace on an audio thread of its own: from an OSC "/ypr 30 0 0" sent to the plug-in's tracker
// (smoothing 0) to the first output sample that has changed, counted from the start of the
// process() call that rendered it: what the host waits for a block plus how far into the block
// the change begins. A steady 3 kHz sine plays on the centre speaker, so that each ear's output
// repeats itself every 16 samples while the head is still; the first sample that differs from
// the one a period earlier by more than 0.2 % of the ear's peak has changed.
//
//   HeadTrackingLatency/<block>   the mean over 20 turns, manual time; counters: worst_ms,
//                                  block_ms (one block's duration), goal_ms (one block + 5 ms)

#include "PluginSession.h"

#include <juce_osc/juce_osc.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
const auto layoutName = juce::String::fromUTF8 ("5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)");
constexpr int centre = 2;

void HeadTrackingLatency (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto block = static_cast<int> (state.range (0));
    juce::String error;
    auto session = hosting::PluginSession::load (juce::File (QUORVANE_VST3_BUNDLE_PATH), sampleRate, block, error);
    if (session == nullptr || ! session->setBuses (11, 2))
    {
        state.SkipWithError ("the plug-in did not load");
        return;
    }

    const int port = 40000 + juce::Random::getSystemRandom().nextInt (20000);
    session->restoreStatePart ("ListenerState", "<LISTENER><TRACKER port=\"" + juce::String (port) + "\" smoothingMs=\"0\"/></LISTENER>");
    session->prepare (false);
    session->chooseLayout (layoutName);
    session->setHeadTracking (true);

    // The audio thread: a sine on C, blocks at real-time pace; per block, the level difference.
    std::atomic<bool> stop { false };
    std::atomic<float> levelDifference { 0.0f }; // dB, right over left, of the last block
    std::atomic<double> changedAt { 0.0 };       // seconds: when the first changed sample after `armed` was due
    constexpr int sinePeriod = 16;               // samples of the sine
    std::atomic<bool> armed { false };
    std::thread audio ([&]
    {
        auto next = Clock::now();
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / sampleRate));
        juce::int64 position = 0;
        std::array<std::array<float, sinePeriod>, 2> previous {};
        float peak = 0.0f;
        while (! stop)
        {
            auto& host = session->getHostBuffer();
            host.clear();
            auto* in = host.getWritePointer (session->getInputChannelForPosition (centre));
            for (int i = 0; i < block; ++i)
                in[i] = 0.2f * static_cast<float> (std::sin (2.0 * 3.14159265358979 * 3000.0 * static_cast<double> (position + i) / sampleRate));
            position += block;
            const auto startedAt = Clock::now();
            session->process (block);

            const auto db = juce::Decibels::gainToDecibels (host.getRMSLevel (1, 0, block), -200.0f)
                           - juce::Decibels::gainToDecibels (host.getRMSLevel (0, 0, block), -200.0f);
            levelDifference = db;

            for (int i = 0; i < block; ++i)
            {
                bool changed = false;
                for (int ear = 0; ear < 2; ++ear)
                {
                    const auto y = host.getSample (ear, i);
                    auto& before = previous[static_cast<size_t> (ear)][static_cast<size_t> ((position - block + i) % sinePeriod)];
                    changed = changed || std::abs (y - before) > 0.002f * peak;
                    before = y;
                    peak = std::max (peak * 0.99999f, std::abs (y));
                }
                if (changed && armed.exchange (false))
                    changedAt = std::chrono::duration<double> (startedAt.time_since_epoch()).count() + i / sampleRate;
            }

            next += period;
            std::this_thread::sleep_until (next);
        }
    });

    juce::OSCSender sender;
    sender.connect ("127.0.0.1", port);
    const auto waitFor = [&] (const std::function<bool()>& done, double seconds)
    {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
        while (! done() && Clock::now() < until)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        return done();
    };

    // Until the plug-in follows: its early responses are made and its engine rebuilt with them.
    const bool follows = waitFor ([&]
    {
        sender.send ("/ypr", -90.0f, 0.0f, 0.0f);
        return levelDifference.load() > 6.0f;
    }, 120.0);

    double worst = 0.0;
    if (! follows)
        state.SkipWithError ("the plug-in never followed the tracker");

    for (auto _ : state)
    {
        if (! follows)
            break;
        sender.send ("/ypr", 0.0f, 0.0f, 0.0f);
        waitFor ([&] { return levelDifference.load() < 3.0f; }, 2.0);
        waitFor ([] { return false; }, 0.1);

        waitFor ([] { return false; }, 0.02 * juce::Random::getSystemRandom().nextDouble());

        armed = true;
        const auto sent = Clock::now();
        sender.send ("/ypr", -90.0f, 0.0f, 0.0f);
        waitFor ([&] { return ! armed.load(); }, 2.0);
        const auto latency = changedAt.load() - std::chrono::duration<double> (sent.time_since_epoch()).count();
        worst = std::max (worst, latency);
        state.SetIterationTime (latency);
    }

    stop = true;
    audio.join();
    state.counters["worst_ms"] = 1000.0 * worst;
    state.counters["block_ms"] = 1000.0 * block / sampleRate;
    state.counters["goal_ms"] = 1000.0 * block / sampleRate + 5.0;
}
BENCHMARK (HeadTrackingLatency)->Arg (64)->Arg (256)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
} // namespace
