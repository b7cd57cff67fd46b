// Following the head, 22.2 at 48 kHz.
//
//   HeadTrackingGrid         wall time to make the early parts of every grid direction from the
//                            built-in HRTF set, on every core; counters: directions, grid_MiB (the
//                            early parts), spectra_MiB (transformed for 64-sample partitions, what
//                            the engines share)
//   HeadTracking22_2/<block>/<0 off | 1 on | 2 on, head still>
//                            cpu_per_audio_second with tracking off, and on with the head turning
//                            without pause (yaw at 180°/s, pitch swaying ±20° at 0.5 Hz), in the
//                            same run; block_median_us, block_p90_us, block_p999_us, block_max_us:
//                            CPU time per block over 20 s of audio more, which shows the blocks
//                            that carry the delayed engines' 512-sample chunks (one in eight at 64)

#include "CpuClock.h"
#include "core/SpeakerActivityManager.h"
#include "engine/EarlyResponseGrid.h"
#include "engine/MainProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace quorvane;

constexpr double sampleRate = 48000.0;
constexpr int numChannels = 24;

std::shared_ptr<const EarlyResponseGrid> builtInGrid (double* seconds = nullptr)
{
    static const auto job = EarlyGridJob::request (getBuiltInDirectionalSource(), sampleRate);
    job->waitUntilDone (600000);
    if (seconds != nullptr)
        *seconds = job->getSeconds();
    return job->getGrid();
}

void HeadTrackingGrid (benchmark::State& state)
{
    for (auto _ : state)
    {
        double seconds = 0.0;
        const auto grid = builtInGrid (&seconds);
        if (grid == nullptr)
        {
            state.SkipWithError ("the grid could not be made");
            return;
        }
        state.SetIterationTime (seconds);
        state.counters["directions"] = TrackingDirections::size();
        state.counters["grid_MiB"] = static_cast<double> (grid->getMemorySize()) / (1024.0 * 1024.0);
        state.counters["spectra_MiB"] = static_cast<double> (grid->spectraFor (64)->getMemorySize()) / (1024.0 * 1024.0);
    }
}
BENCHMARK (HeadTrackingGrid)->UseManualTime()->Iterations (1)->Unit (benchmark::kSecond);

void HeadTracking22_2 (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const bool on = state.range (1) != 0;
    const bool moving = state.range (1) == 1;
    const auto grid = on ? builtInGrid() : nullptr;

    SpeakerActivityManager speakers;
    MainProcessor engine (&speakers, createCanonicalBusesLayout (numChannels, 2), SpeakerLayoutID::Ch22_2,
                          getBuiltInResponses (SpeakerLayoutID::Ch22_2), grid);
    engine.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> input (numChannels, 48000), buffer (numChannels, blockSize);
    juce::Random random (1);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (channel, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));

    juce::MidiBuffer midi;
    int position = 0;
    double time = 0.0;
    const auto renderBlock = [&]
    {
        EngineSettings settings;
        settings.headTracking = on;
        const auto yaw = std::fmod (180.0 * time + 180.0, 360.0) - 180.0;
        if (moving)
            settings.pose = { static_cast<float> (yaw), static_cast<float> (20.0 * std::sin (3.14159265 * time)), 0.0f };
        engine.setSettings (settings);

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, 0, input, channel, position, blockSize);
        position = (position + blockSize) % (input.getNumSamples() - blockSize);
        engine.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        time += blockSize / sampleRate;
    };

    for (auto _ : state)
        renderBlock();

    state.counters["cpu_per_audio_second"] = benchmark::Counter (blockSize / sampleRate,
                                                                 benchmark::Counter::kIsIterationInvariantRate
                                                                     | benchmark::Counter::kInvert);

    // Timed block by block in a pass of its own, since reading the clock costs about a
    // microsecond, which would weigh on the figure above.
    std::vector<double> blockTimes (static_cast<size_t> (20.0 * sampleRate / blockSize));
    for (auto& blockTime : blockTimes)
    {
        const auto before = bench::threadCpuSeconds();
        renderBlock();
        blockTime = (bench::threadCpuSeconds() - before) * 1.0e6;
    }
    std::sort (blockTimes.begin(), blockTimes.end());
    const auto at = [&blockTimes] (double quantile) { return blockTimes[static_cast<size_t> (quantile * static_cast<double> (blockTimes.size() - 1))]; };
    state.counters["block_median_us"] = at (0.5);
    state.counters["block_p90_us"] = at (0.9);
    state.counters["block_p999_us"] = at (0.999);
    state.counters["block_max_us"] = blockTimes.back();
}
BENCHMARK (HeadTracking22_2)->ArgsProduct ({ { 64, 256 }, { 0, 1, 2 } })->Unit (benchmark::kMicrosecond);
} // namespace
