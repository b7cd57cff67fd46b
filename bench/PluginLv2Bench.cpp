// The built LV2 bundle, hosted through lilv as an LV2 host does: the same render as
// BM_PluginRender22_2 measures through the VST3, for comparing the two formats' cost.
#include "host/Lv2Host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#ifndef QUORVANE_LV2_BUNDLE_PATH
 #error "QUORVANE_LV2_BUNDLE_PATH must name the built LV2 bundle"
#endif

namespace
{
using quorvane::test::Lv2Plugin;

// CPU time per second of audio, for "22.2ch" (24 speakers, 48 convolutions) at 48 kHz in
// blocks of the given size, in real time (not free-wheeling), everything the host calls included.
void BM_PluginLv2Render22_2 (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const auto blockSize = static_cast<int> (state.range (0));

    std::string error;
    auto plugin = Lv2Plugin::load (QUORVANE_LV2_BUNDLE_PATH, sampleRate, blockSize, error);
    const auto* channelConfig = plugin != nullptr ? plugin->findParameter ("Channel Config") : nullptr;
    const auto layout = plugin != nullptr ? plugin->scalePointValue ("Channel Config", "22.2ch") : std::nullopt;
    if (channelConfig == nullptr || ! layout)
    {
        state.SkipWithError (("the LV2 did not load: " + error).c_str());
        return;
    }

    std::vector<std::vector<float>> inputs (24, std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<std::vector<float>> outputs (2, std::vector<float> (static_cast<size_t> (blockSize)));
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<const float*> in;
    std::vector<float*> out;
    for (auto& channel : inputs)
    {
        for (auto& sample : channel)
            sample = noise (random);
        in.push_back (channel.data());
    }
    for (auto& channel : outputs)
        out.push_back (channel.data());

    plugin->activate();
    plugin->queueParameter (channelConfig->uri, *layout);

    // The layout is switched on the plug-in's message thread and crossfaded: let it finish.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (std::chrono::steady_clock::now() < settled)
    {
        plugin->run (in, out, blockSize);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    for (auto _ : state)
    {
        plugin->run (in, out, blockSize);
        benchmark::DoNotOptimize (outputs[0][0]);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / sampleRate;
    state.counters["cpu_per_audio_second"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_PluginLv2Render22_2)->ArgName ("block")->Arg (32)->Arg (64)->Arg (256)->Unit (benchmark::kMicrosecond)->MinTime (5.0);

} // namespace
