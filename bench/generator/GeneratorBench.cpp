// Making a listener's responses at run time: a SOFA file read (HrtfSet::loadSofa), the generator
// prepared from it (conversion to 44.1 kHz, alignment, equalisation, "Stereo" for the gain), and
// 22.2 made at the host's rate, from each set of another shape beside the project and from the
// built-in one, on one core.
//
//   Generate22_2/<set>/<rate>   wall time of all three; counters:
//     load_s, prepare_s, generate_s   each step's share
//     set_MiB                         the 22.2 responses made (distinct ones, as held)
//     generator_MiB                   heap the set and the generator hold after making them

#include "engine/generator/ResponseGenerator.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <set>

namespace
{
using namespace quorvane;
using Clock = std::chrono::steady_clock;

const std::filesystem::path sets[] = {
    "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa",
    std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "CIPIC_subject_003_hrir_final.sofa",
    std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "FHK_HRIR_L2354.sofa",
    std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "LISTEN_1002_IRC_1002_C_HRIR.sofa",
};

double seconds (Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double> (to - from).count(); }

double heapMiB() { return static_cast<double> (mallinfo2().uordblks) / (1024.0 * 1024.0); }

void Generate22_2 (benchmark::State& state)
{
    const auto& file = sets[state.range (0)];
    const auto rate = static_cast<double> (state.range (1));
    state.SetLabel (file.stem().string());

    double load = 0.0, prepare = 0.0, generate = 0.0, setMiB = 0.0, generatorMiB = 0.0;
    for (auto _ : state)
    {
        const double heapBefore = heapMiB();
        const auto t0 = Clock::now();
        auto hrtf = HrtfSet::loadSofa (file);
        const auto t1 = Clock::now();
        ResponseGenerator generator (std::move (hrtf));
        const auto t2 = Clock::now();
        auto made = generator.generate (SpeakerLayoutID::Ch22_2, rate);
        const auto t3 = Clock::now();
        benchmark::DoNotOptimize (made);

        load += seconds (t0, t1);
        prepare += seconds (t1, t2);
        generate += seconds (t2, t3);

        std::set<const GeneratedResponse*> distinct;
        double bytes = 0.0;
        for (const auto& s : made.speakers)
            if (distinct.insert (s.get()).second)
                bytes += static_cast<double> (sizeof (float) * (s->ears[0].size() + s->ears[1].size()));
        setMiB = bytes / (1024.0 * 1024.0);
        generatorMiB = heapMiB() - heapBefore - setMiB;
    }

    const auto n = static_cast<double> (state.iterations());
    state.counters["load_s"] = load / n;
    state.counters["prepare_s"] = prepare / n;
    state.counters["generate_s"] = generate / n;
    state.counters["set_MiB"] = setMiB;
    state.counters["generator_MiB"] = generatorMiB;
}
} // namespace

BENCHMARK (Generate22_2)
    ->ArgsProduct ({ { 0, 1, 2, 3 }, { 48000, 96000 } })
    ->ArgNames ({ "set", "rate" })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();
