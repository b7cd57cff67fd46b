// The plug-in window's cost on the message thread while it is open at its full size
// (1652 × 1078): idle, and while the host automates the gain. Needs a display (xvfb-run).
#include "CpuClock.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/BareDisplay.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace
{
using namespace quorvane;

using bench::threadCpuSeconds;

/** Runs the message loop for one second of wall time. */
void runMessageLoopForOneSecond()
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** Plays "22.2ch" through the processor in real time on a thread of its own: noise on all 24
    inputs, each channel's level swinging at its own rate, so that every meter bar keeps moving. */
class PlayingTwentyTwoTwo
{
public:
    static constexpr int blockSize = 256;
    static constexpr double sampleRate = 48000.0;

    explicit PlayingTwentyTwoTwo (AudioPluginAudioProcessor& p) : processor (p)
    {
        processor.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("22.2ch"));
        processor.prepareToPlay (sampleRate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~PlayingTwentyTwoTwo()
    {
        stop = true;
        thread.join();
        processor.releaseResources();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (24, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (5);
        const auto period = std::chrono::duration<double> (blockSize / sampleRate);
        auto next = std::chrono::steady_clock::now();
        for (long block = 0; ! stop; ++block)
        {
            const auto t = static_cast<double> (block * blockSize) / sampleRate;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const auto level = static_cast<float> (0.3 * (1.0 + std::sin (t * (0.7 + 0.13 * ch) * 6.283)));
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    AudioPluginAudioProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Arg 0: no editor (the processor's own timers only); 1: the editor open at 1652 × 1078.
    Arg 1: 0 idle; 1 the host moving the gain 100 times a second from its own thread.
    Arg 2: 0 no audio; 1 "22.2ch" playing in real time, both meters moving (24 + 2 bars).
    Counters: message-thread CPU seconds per second, and the fader's repaints per second. */
void BM_EditorMessageThread (benchmark::State& state)
{
    test::prepareBareDisplay();
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto withEditor = state.range (0) != 0;
    const auto automate = state.range (1) != 0;
    const auto playing = state.range (2) != 0;

    AudioPluginAudioProcessor processor;
    std::unique_ptr<PlayingTwentyTwoTwo> audio;
    if (playing)
        audio = std::make_unique<PlayingTwentyTwoTwo> (processor);
    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    if (withEditor)
    {
        editor = std::make_unique<AudioPluginAudioProcessorEditor> (processor, processor.getApvtsManager());
        editor->setEditorSizeLimitToUserArea (std::nullopt);
        editor->setTopLeftPosition (0, 0);
        editor->setSize (1652, 1078);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }
    runMessageLoopForOneSecond(); // first paint and image decoding out of the way

    auto& gain = *processor.getApvtsManager().getParameter (ParameterIds::masterGain);
    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        for (int step = 0; automate && ! stop; ++step)
        {
            gain.setValueNotifyingHost (0.5f + 0.3f * std::sin (step * 0.05f));
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    });

    double cpu = 0.0, seconds = 0.0, repaints = 0.0;
    for (auto _ : state)
    {
        const auto paintsBefore = editor != nullptr ? editor->getMasterGainSlider().getPaintCount() : 0;
        const auto cpuBefore = threadCpuSeconds();
        runMessageLoopForOneSecond();
        cpu += threadCpuSeconds() - cpuBefore;
        seconds += 1.0;
        if (editor != nullptr)
            repaints += editor->getMasterGainSlider().getPaintCount() - paintsBefore;
    }

    stop = true;
    host.join();
    state.counters["message_thread_cpu_per_s"] = cpu / seconds;
    state.counters["fader_repaints_per_s"] = repaints / seconds;
    editor.reset();
    audio.reset();
}

BENCHMARK (BM_EditorMessageThread)
    ->Args ({ 0, 0, 0 })
    ->Args ({ 1, 0, 0 })
    ->Args ({ 1, 1, 0 })
    ->Args ({ 0, 0, 1 })
    ->Args ({ 1, 0, 1 })
    ->ArgNames ({ "editor", "automation", "audio" })
    ->Iterations (5)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();

} // namespace
