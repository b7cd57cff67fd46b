// Motion-to-sound latency through the built VST3, hosted as a DAW hosts it and run at real-time
// pace on an audio thread of its own: from an OSC "/ypr 30 0 0" sent to the plug-in's tracker
// (smoothing 0) to the return of the first process() call whose output has changed. A steady
// sine on the centre speaker is heard alike in both ears with the head straight ahead; turned
// 30° it is heard on the left.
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

    // The audio thread: a sine on C, blocks at real-time pace; per block, whether the ears differ.
    std::atomic<bool> stop { false };
    std::atomic<bool> turned { false };         // the last block's ears differ
    std::atomic<Clock::rep> changedAt { 0 };     // return of the first block that differs after `armed`
    std::atomic<bool> armed { false };
    std::thread audio ([&]
    {
        auto next = Clock::now();
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (block / sampleRate));
        juce::int64 position = 0;
        while (! stop)
        {
            auto& host = session->getHostBuffer();
            host.clear();
            auto* in = host.getWritePointer (session->getInputChannelForPosition (centre));
            for (int i = 0; i < block; ++i)
                in[i] = 0.2f * static_cast<float> (std::sin (2.0 * 3.14159265358979 * 500.0 * static_cast<double> (position + i) / sampleRate));
            position += block;
            session->process (block);

            float difference = 0.0f, peak = 0.0f;
            for (int i = 0; i < block; ++i)
            {
                difference = std::max (difference, std::abs (host.getSample (0, i) - host.getSample (1, i)));
                peak = std::max (peak, std::abs (host.getSample (0, i)));
            }
            const bool differs = difference > 0.05f * std::max (peak, 1.0e-3f);
            turned = differs;
            if (differs && armed.exchange (false))
                changedAt = Clock::now().time_since_epoch().count();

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
        sender.send ("/ypr", 30.0f, 0.0f, 0.0f);
        return turned.load();
    }, 120.0);

    double worst = 0.0;
    if (! follows)
        state.SkipWithError ("the plug-in never followed the tracker");

    for (auto _ : state)
    {
        if (! follows)
            break;
        sender.send ("/ypr", 0.0f, 0.0f, 0.0f);
        waitFor ([&] { return ! turned.load(); }, 2.0);
        waitFor ([] { return false; }, 0.1 + 0.05 * juce::Random::getSystemRandom().nextDouble());

        armed = true;
        const auto sent = Clock::now();
        sender.send ("/ypr", 30.0f, 0.0f, 0.0f);
        waitFor ([&] { return ! armed.load(); }, 2.0);
        const auto latency = std::chrono::duration<double> (Clock::duration (changedAt.load()) - sent.time_since_epoch()).count();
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
