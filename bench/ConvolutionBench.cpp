// The renderer's convolution against its anchors, measured in the same run (the renderer and
// zita-convolver interleaved), so that the ratios hold even on a loaded machine:
//
//   Convolution22.2/<block>   "22.2ch" at 48 kHz (24 speakers × 2 ears × 8192 taps), host blocks of
//                             <block> samples. Counters, in CPU seconds per second of audio (all
//                             threads of the process):
//                               engine     the renderer (BinauralProcessor) as the graph runs it
//                               reference  the previous renderer on JUCE's engines
//                               zita       zita-convolver doing the same work with zero latency,
//                                          in its best configuration found below (blocks ≥ 64)
//                             and engine_over_zita, engine_over_reference.
//   ZitaConfig22.2/<block>    the configurations of zita-convolver tried, each one's CPU share.
//   Build22.2                 preparing a "22.2ch" renderer: cold (nothing shared yet) and with
//                             its responses held by another renderer; destroying one; the memory
//                             a renderer's engine owns beyond the shared responses.
//   Exchange22.2/<block>      handing all 24 speakers' responses to a running renderer: the call
//                             (off the audio thread, responses already transformed) in ms, and the
//                             renderer's CPU seconds per audio second while one exchange follows
//                             another without pause ("exchanging") against none ("still").
//   BlockTimes22.2/<block>    one renderer on a thread of its own paced at real time, as a host's
//                             audio thread is: each block's CPU time in microseconds (median,
//                             99.9th percentile, largest), still and while exchanging; a drop-out
//                             comes from the dearest block, not the mean. "back_to_back" runs
//                             the blocks without pacing: the spread of the engine's own schedule,
//                             apart from caches emptied and threads scheduled while it sleeps.
//                             "phase_spread": the dearest over the cheapest position's mean cost
//                             within 64 blocks, how evenly the engine spreads its work.

#include "CpuClock.h"
#include "engine/BinauralProcessor.h"
#include "support/ReferenceRenderer.h"
#include "engine/PartitionedConvolver.h"
#include "engine/ResponseCache.h"

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <sched.h>

using namespace quorvane;

namespace
{
constexpr double rate = 48000.0;
constexpr int speakers = 24;
constexpr int taps = 8192;
constexpr double secondsPerRound = 0.5;

using bench::processCpuSeconds;
using bench::threadCpuSeconds;

juce::AudioBuffer<float> makeNoise (int channels, int length, float level)
{
    juce::AudioBuffer<float> noise (channels, length);
    juce::Random rng (7);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            noise.setSample (channel, i, (rng.nextFloat() - 0.5f) * level);
    return noise;
}

/** One of the compared convolutions: processes one host block of the shared input. */
struct Contender
{
    virtual ~Contender() = default;
    virtual void process (const juce::AudioBuffer<float>& input, int start) = 0;
};

struct Renderer final : Contender
{
    Renderer (bool reference, int blockSize)
        : renderer (reference ? test::createReferenceBinauralProcessor (getBuiltInResponses (SpeakerLayoutID::Ch22_2))
                              : std::make_unique<BinauralProcessor> (getBuiltInResponses (SpeakerLayoutID::Ch22_2))),
          buffer (speakers, blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (speakers));
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        renderer->setBusesLayout (layout);
        renderer->prepareToPlay (rate, blockSize);
    }

    void process (const juce::AudioBuffer<float>& input, int start) override
    {
        for (int channel = 0; channel < speakers; ++channel)
            buffer.copyFrom (channel, 0, input, channel, start, buffer.getNumSamples());
        renderer->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    std::unique_ptr<BinauralProcessor> renderer;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

struct ZitaSetting
{
    int maxPartition;
    float density;
};

/** zita-convolver with zero latency (its smallest partition is the host block), its later levels
    on its own worker threads; process (true) waits for them, so all their work is counted. */
struct Zita final : Contender
{
    Zita (int blockSize, ZitaSetting setting)
        : blockSize (blockSize)
    {
        if (convolver.configure (speakers, 2, taps, static_cast<uint32_t> (blockSize), static_cast<uint32_t> (blockSize),
                                 static_cast<uint32_t> (setting.maxPartition), setting.density) != 0)
            throw std::runtime_error ("zita-convolver rejects this configuration");

        const auto responses = makeNoise (2 * speakers, taps, 0.01f);
        for (int input = 0; input < speakers; ++input)
            for (int ear = 0; ear < 2; ++ear)
                convolver.impdata_create (static_cast<uint32_t> (input), static_cast<uint32_t> (ear), 1,
                                          const_cast<float*> (responses.getReadPointer (2 * input + ear)), 0, taps);

        if (convolver.start_process (0, SCHED_OTHER) != 0)
            throw std::runtime_error ("zita-convolver did not start");
    }

    ~Zita() override
    {
        convolver.stop_process();
        while (! convolver.check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        convolver.cleanup();
    }

    void process (const juce::AudioBuffer<float>& input, int start) override
    {
        for (int channel = 0; channel < speakers; ++channel)
            std::copy (input.getReadPointer (channel, start), input.getReadPointer (channel, start) + blockSize,
                       convolver.inpdata (static_cast<uint32_t> (channel)));
        convolver.process (true);
        benchmark::DoNotOptimize (convolver.outdata (0)[0]);
    }

    int blockSize;
    Convproc convolver;
};

/** CPU seconds per audio second of one contender over `seconds` of audio. */
double measure (Contender& contender, const juce::AudioBuffer<float>& input, int blockSize, double seconds)
{
    const auto blocks = static_cast<int> (seconds * rate / blockSize);
    const auto perRound = input.getNumSamples() / blockSize;
    const auto start = processCpuSeconds();
    for (int b = 0; b < blocks; ++b)
        contender.process (input, (b % perRound) * blockSize);
    return (processCpuSeconds() - start) / (blocks * blockSize / rate);
}

const std::vector<ZitaSetting> zitaSettings = { { 1024, 0.0f }, { 2048, 0.0f }, { 4096, 0.0f }, { 8192, 0.0f },
                                                { 2048, 1.0f }, { 8192, 1.0f } };

/** The zita configuration that costs least at this block size, found once per run. */
ZitaSetting bestZitaSetting (int blockSize, const juce::AudioBuffer<float>& input)
{
    static std::map<int, ZitaSetting> best;
    if (const auto found = best.find (blockSize); found != best.end())
        return found->second;

    auto bestCost = 1.0e9;
    ZitaSetting chosen = zitaSettings.front();
    for (const auto& setting : zitaSettings)
    {
        if (setting.maxPartition < blockSize)
            continue;

        Zita zita (blockSize, setting);
        measure (zita, input, blockSize, 0.2);
        const auto cost = measure (zita, input, blockSize, 1.0);
        if (cost < bestCost)
        {
            bestCost = cost;
            chosen = setting;
        }
    }
    return best[blockSize] = chosen;
}

void Convolution22_2 (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto input = makeNoise (speakers, 16 * 4096, 0.2f);
    const auto withZita = blockSize >= Convproc::MINPART;

    Renderer engine (false, blockSize);
    std::unique_ptr<Zita> zita;
    if (withZita)
        zita = std::make_unique<Zita> (blockSize, bestZitaSetting (blockSize, input));

    // Past the first response length, so that every partition is busy.
    measure (engine, input, blockSize, 0.25);
    if (zita != nullptr)
        measure (*zita, input, blockSize, 0.25);

    double engineCpu = 0.0, referenceCpu = 0.0, zitaCpu = 0.0;
    for (auto _ : state)
    {
        engineCpu += measure (engine, input, blockSize, secondsPerRound);
        if (zita != nullptr)
            zitaCpu += measure (*zita, input, blockSize, secondsPerRound);
    }

    // The reference renderer's engines keep background threads that wake up all the time; they
    // are part of its cost, but must not be charged to the others, so it runs on its own.
    {
        Renderer reference (true, blockSize);
        measure (reference, input, blockSize, 0.25);
        for (int round = 0; round < state.iterations(); ++round)
            referenceCpu += measure (reference, input, blockSize, secondsPerRound);
    }

    const auto rounds = static_cast<double> (state.iterations());
    state.counters["engine"] = engineCpu / rounds;
    state.counters["reference"] = referenceCpu / rounds;
    state.counters["engine_over_reference"] = engineCpu / referenceCpu;
    if (zita != nullptr)
    {
        const auto setting = bestZitaSetting (blockSize, input);
        state.counters["zita"] = zitaCpu / rounds;
        state.counters["engine_over_zita"] = engineCpu / zitaCpu;
        state.counters["zita_maxpart"] = setting.maxPartition;
        state.counters["zita_density"] = setting.density;
    }
}

void ZitaConfig22_2 (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto setting = zitaSettings[static_cast<size_t> (state.range (1))];
    const auto input = makeNoise (speakers, 16 * 4096, 0.2f);
    Zita zita (blockSize, setting);
    measure (zita, input, blockSize, 0.25);

    double cpu = 0.0;
    for (auto _ : state)
        cpu += measure (zita, input, blockSize, secondsPerRound);

    state.counters["zita"] = cpu / static_cast<double> (state.iterations());
    state.counters["maxpart"] = setting.maxPartition;
    state.counters["density"] = setting.density;
}

void Build22_2 (benchmark::State& state)
{
    const auto blockSize = 256;
    double coldMs = 0.0, cachedMs = 0.0, destroyMs = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto ms = [] (Clock::time_point from) { return std::chrono::duration<double, std::milli> (Clock::now() - from).count(); };

    for (auto _ : state)
    {
        auto start = Clock::now();
        auto first = std::make_unique<Renderer> (false, blockSize);
        coldMs += ms (start);

        start = Clock::now();
        auto second = std::make_unique<Renderer> (false, blockSize);
        cachedMs += ms (start);

        start = Clock::now();
        second.reset();
        destroyMs += ms (start);
    }

    const auto n = static_cast<double> (state.iterations());
    {
        // What one renderer owns beyond the shared responses: its delay lines and work buffers.
        PartitionedConvolver convolver;
        convolver.prepare (getResponseSpectra (getBuiltInResponses (SpeakerLayoutID::Ch22_2), rate,
                                               PartitionScheme::headSizeFor (blockSize)));
        state.counters["instance_kib"] = static_cast<double> (convolver.getMemorySize()) / 1024.0;
    }
    state.counters["cold_ms"] = coldMs / n;
    state.counters["cached_ms"] = cachedMs / n;
    state.counters["destroy_ms"] = destroyMs / n;
}
/** The 22.2 set with every speaker answering with the next speaker's responses: as dear to
    exchange to as any other set. */
ResponseSet rotated22_2()
{
    auto set = getBuiltInResponses (SpeakerLayoutID::Ch22_2);
    std::rotate (set.speakers.begin(), set.speakers.begin() + 1, set.speakers.end());
    return set;
}

void Exchange22_2 (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto input = makeNoise (speakers, 16 * 4096, 0.2f);
    const ResponseSet sets[] = { getBuiltInResponses (SpeakerLayoutID::Ch22_2), rotated22_2() };
    Renderer still (false, blockSize), moving (false, blockSize);
    using Clock = std::chrono::steady_clock;

    // Both sets transformed once, as a source that made them ahead would have them.
    moving.renderer->exchangeResponses (sets[1], 0.005);
    measure (still, input, blockSize, 0.25);
    measure (moving, input, blockSize, 0.25);

    double stillCpu = 0.0, movingCpu = 0.0, callMs = 0.0;
    int calls = 0, next = 0;
    const auto perRound = input.getNumSamples() / blockSize;
    const auto blocks = static_cast<int> (secondsPerRound * rate / blockSize);

    for (auto _ : state)
    {
        stillCpu += measure (still, input, blockSize, secondsPerRound);

        const auto start = processCpuSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            const auto before = Clock::now();
            if (moving.renderer->exchangeResponses (sets[next], 0.005))
            {
                callMs += std::chrono::duration<double, std::milli> (Clock::now() - before).count();
                ++calls;
                next = 1 - next;
            }
            moving.process (input, (b % perRound) * blockSize);
        }
        movingCpu += (processCpuSeconds() - start) / (blocks * blockSize / rate);
    }

    const auto rounds = static_cast<double> (state.iterations());
    state.counters["still"] = stillCpu / rounds;
    state.counters["exchanging"] = movingCpu / rounds;
    state.counters["exchanging_over_still"] = movingCpu / stillCpu;
    state.counters["exchanges_per_second"] = calls / (rounds * secondsPerRound);
    state.counters["call_ms"] = calls > 0 ? callMs / calls : 0.0;
}

void BlockTimes22_2 (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto input = makeNoise (speakers, 16 * 4096, 0.2f);
    const ResponseSet sets[] = { getBuiltInResponses (SpeakerLayoutID::Ch22_2), rotated22_2() };
    constexpr double seconds = 10.0;

    for (auto _ : state)
    {
        // Paced, as a host runs it (still and exchanging), and once back to back: what the
        // schedule itself spreads, without the cache and scheduler effects of sleeping.
        for (const auto [exchanging, paced] : { std::pair { false, true }, std::pair { true, true }, std::pair { false, false } })
        {
            Renderer renderer (false, blockSize);
            renderer.renderer->exchangeResponses (sets[1], 0.005);
            measure (renderer, input, blockSize, 0.25);

            const auto blocks = static_cast<int> (seconds * rate / blockSize);
            const auto perRound = input.getNumSamples() / blockSize;
            const auto period = std::chrono::duration<double> (blockSize / rate);
            std::vector<double> times (static_cast<size_t> (blocks));
            int next = 0;

            // The exchanges are handed over from another thread, as the message thread would.
            std::atomic<bool> done { false };
            std::thread feeder ([&]
            {
                while (exchanging && ! done)
                {
                    if (renderer.renderer->exchangeResponses (sets[next], 0.005))
                        next = 1 - next;
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });

            std::thread audio ([&]
            {
                auto deadline = std::chrono::steady_clock::now();
                for (int b = 0; b < blocks; ++b)
                {
                    const auto before = threadCpuSeconds();
                    renderer.process (input, (b % perRound) * blockSize);
                    times[static_cast<size_t> (b)] = (threadCpuSeconds() - before) * 1.0e6;
                    deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
                    if (paced)
                        std::this_thread::sleep_until (deadline);
                }
            });
            audio.join();
            done = true;
            feeder.join();

            // Mean cost per position within 64 blocks (a multiple of every level's period at
            // these block sizes): an uneven schedule shows here, a noisy machine does not.
            constexpr size_t phases = 64;
            std::vector<double> byPhase (phases, 0.0);
            for (size_t i = 0; i < times.size() / phases * phases; ++i)
                byPhase[i % phases] += times[i];
            const auto [cheapest, dearest] = std::minmax_element (byPhase.begin(), byPhase.end());

            std::sort (times.begin(), times.end());
            const auto at = [&times] (double quantile) { return times[static_cast<size_t> (quantile * static_cast<double> (times.size() - 1))]; };
            const std::string prefix = ! paced ? "back_to_back_" : exchanging ? "exchanging_" : "still_";
            state.counters[prefix + "median_us"] = at (0.5);
            state.counters[prefix + "p999_us"] = at (0.999);
            state.counters[prefix + "max_us"] = times.back();
            state.counters[prefix + "p999_over_median"] = at (0.999) / at (0.5);
            state.counters[prefix + "phase_spread"] = *dearest / *cheapest;
        }
    }
}
} // namespace

BENCHMARK (Exchange22_2)->Name ("Exchange22.2")->ArgName ("block")->Arg (32)->Arg (64)->Arg (256)
    ->Iterations (4)->Unit (benchmark::kMillisecond);
BENCHMARK (BlockTimes22_2)->Name ("BlockTimes22.2")->ArgName ("block")->Arg (64)
    ->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (Convolution22_2)->Name ("Convolution22.2")->ArgName ("block")
    ->Arg (16)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (1024)->Arg (4096)
    ->Iterations (4)->Unit (benchmark::kMillisecond);
BENCHMARK (ZitaConfig22_2)->Name ("ZitaConfig22.2")->ArgNames ({ "block", "setting" })
    ->ArgsProduct ({ { 64, 256 }, { 0, 1, 2, 3, 4, 5 } })->Iterations (2)->Unit (benchmark::kMillisecond);
BENCHMARK (Build22_2)->Name ("Build22.2")->Iterations (5)->Unit (benchmark::kMillisecond);
