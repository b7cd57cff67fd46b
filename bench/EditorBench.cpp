// The plug-in window's cost on the message thread while it is open at its full size
// (1652 × 1078): idle, and while the host automates the gain. Needs a display (xvfb-run).
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/BareDisplay.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace
{
using namespace quorvane;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

/** Runs the message loop for one second of wall time. */
void runMessageLoopForOneSecond()
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** Arg 0: no editor (the processor's own timers only); 1: the editor open at 1652 × 1078.
    Arg 1: 0 idle; 1 the host moving the gain 100 times a second from its own thread.
    Counters: message-thread CPU seconds per second, and the fader's repaints per second. */
void BM_EditorMessageThread (benchmark::State& state)
{
    test::prepareBareDisplay();
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto withEditor = state.range (0) != 0;
    const auto automate = state.range (1) != 0;

    AudioPluginAudioProcessor processor;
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
}

BENCHMARK (BM_EditorMessageThread)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->ArgNames ({ "editor", "automation" })
    ->Iterations (5)
    ->Unit (benchmark::kSecond)
    ->UseRealTime();

} // namespace
