// The built plug-in, hosted as a DAW hosts it: CPU cost of rendering and memory of an instance.
#include "PluginSession.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#ifndef QUORVANE_VST3_BUNDLE_PATH
 #error "QUORVANE_VST3_BUNDLE_PATH must name the built plug-in bundle"
#endif

namespace
{
using quorvane::hosting::PluginSession;

/** An instance rendering `layout` from `numInputs` channels, past its start-up fades. */
std::unique_ptr<PluginSession> startRendering (const juce::String& layout, int numInputs, double sampleRate, int blockSize)
{
    juce::String error;
    auto session = PluginSession::load (juce::File (QUORVANE_VST3_BUNDLE_PATH), sampleRate, blockSize, error);
    if (session == nullptr)
        return {};

    if (! session->setBuses (numInputs, 2))
        return {};
    session->prepare (false);
    if (! session->chooseLayout (layout) || ! session->waitUntilRendering (numInputs, 120000))
        return {};
    return session;
}

/** Resident memory of this process, in bytes (Linux). */
double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

// CPU time per second of audio, for "22.2ch" (24 speakers, 48 convolutions) at 48 kHz in
// blocks of the given size, everything the host calls included.
void BM_PluginRender22_2 (benchmark::State& state)
{
    // Hosting needs JUCE's message thread: this one, as in a DAW.
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double sampleRate = 48000.0;
    const auto blockSize = static_cast<int> (state.range (0));
    auto session = startRendering ("22.2ch", 24, sampleRate, blockSize);
    if (session == nullptr)
    {
        state.SkipWithError ("the plug-in did not load or did not start rendering");
        return;
    }

    auto& buffer = session->getHostBuffer();
    juce::Random random (1);
    juce::AudioBuffer<float> noise (buffer.getNumChannels(), blockSize);
    for (int ch = 0; ch < noise.getNumChannels(); ++ch)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (ch, i, 0.1f * (random.nextFloat() - 0.5f));

    for (auto _ : state)
    {
        for (int ch = 0; ch < noise.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, noise, ch, 0, blockSize);
        session->process (blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["cpu_per_audio_second"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_PluginRender22_2)->ArgName ("block")->Arg (32)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (5.0);

// Resident memory that one instance adds once "22.2ch" is loaded and rendering: its share of the
// module (the responses it touched, the responses converted and transformed for the renderers of
// the process) and everything it allocated (rss_mib); and what a second instance adds on top, its
// own state only (second_rss_mib).
void BM_PluginInstanceMemory22_2 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
    {
        const auto before = residentBytes();
        auto session = startRendering ("22.2ch", 24, 48000.0, 512);
        const auto withOne = residentBytes();
        auto second = session != nullptr ? startRendering ("22.2ch", 24, 48000.0, 512) : nullptr;
        if (session == nullptr || second == nullptr)
        {
            state.SkipWithError ("the plug-in did not load or did not start rendering");
            return;
        }
        state.counters["rss_mib"] = (withOne - before) / (1024.0 * 1024.0);
        state.counters["second_rss_mib"] = (residentBytes() - withOne) / (1024.0 * 1024.0);
    }
}
BENCHMARK (BM_PluginInstanceMemory22_2)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace
