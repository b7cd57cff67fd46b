/*
 * Builds and shares the early parts of head-tracked responses. A fixed grid of directions on 37
 * elevation rings is handed to a directional source, and each direction's two-ear response is
 * windowed to its early part and stored in one EarlyResponseGrid. EarlyGridJob::request hands out
 * one job per source key and sample rate through a process-wide registry of weak pointers, so
 * instances share both work in progress and finished grids; a failed job is replaced on the next
 * request. Each job runs on its own thread from construction, publishes grid, message and state
 * under resultMutex and wakes any waiters, and its destructor cancels and joins. spectraFor caches
 * its transforms per head size in the same weak way, kept only while something holds them.
 */
#include "engine/EarlyResponseGrid.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quorvane
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double ringStep = 5.0;     // degrees of elevation between rings
constexpr double azimuthStep = 5.0;  // degrees between neighbours on the horizon
// 37 rings: −90° to 90° in 5° steps, both poles included.
constexpr int numRings = static_cast<int> (180.0 / ringStep) + 1;

// Ring r holds count[r] directions whose indices start at first[r], and total sums every count.
// Counts scale with cos(elevation) so that neighbours stay about 5° of arc apart: 72 on the
// horizon. At the poles the cosine is about 0, and the max keeps one direction there.
struct Rings
{
    std::array<int, numRings> count {}, first {};
    int total = 0;

    Rings()
    {
        for (int r = 0; r < numRings; ++r)
        {
            const double elevation = -90.0 + ringStep * r;
            count[static_cast<size_t> (r)] = std::max (1, static_cast<int> (std::lround (360.0 * std::cos (elevation * pi / 180.0) / azimuthStep)));
            first[static_cast<size_t> (r)] = total;
            total += count[static_cast<size_t> (r)];
        }
    }
};

// Built once on first use; initialisation of a function-local static is thread-safe.
const Rings& rings()
{
    static const Rings r;
    return r;
}

std::mutex registryMutex;
// Jobs by source key and sample rate, guarded by registryMutex. The pointers are weak, so the
// registry keeps no job alive.
std::map<std::pair<std::string, double>, std::weak_ptr<EarlyGridJob>>& registry()
{
    static std::map<std::pair<std::string, double>, std::weak_ptr<EarlyGridJob>> jobs;
    return jobs;
}

class GeneratorDirections final : public IDirectionalSource
{
public:
    GeneratorDirections (std::string k, std::function<std::shared_ptr<const HrtfSet>()> l, DirectionCorrection c)
        : key (std::move (k)), load (std::move (l)), correction (std::move (c))
    {
    }

    std::string getKey() const override { return key; }

    // The HRTF set is loaded afresh on each call. Generation spreads over the hardware threads,
    // with at least one because hardware_concurrency may report 0. The correction, if there is
    // one, runs on each response before it reaches the sink.
    void make (const std::vector<std::array<double, 2>>& directions, double sampleRate,
               const ResponseGenerator::DirectionSink& sink, const std::atomic<bool>& cancel) const override
    {
        const ResponseGenerator generator (load());
        const int threads = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
        generator.generateDirections (directions, sampleRate, threads, [&] (std::size_t i, std::array<std::vector<float>, 2>&& ears)
        {
            if (correction)
                correction (ears, sampleRate);
            sink (i, std::move (ears));
        }, &cancel);
    }

private:
    std::string key;
    std::function<std::shared_ptr<const HrtfSet>()> load;
    DirectionCorrection correction;
};
} // namespace

namespace headTracking
{
// Example at 48 kHz: n = 1080 gives t = 22.5 ms, midway between earlyFull and earlyEnd, so the
// raised cosine yields 0.5.
float earlyWeight (int n, double sampleRate) noexcept
{
    const double t = static_cast<double> (n) / sampleRate;
    if (t <= earlyFull)
        return 1.0f;
    if (t >= earlyEnd)
        return 0.0f;
    return static_cast<float> (0.5 * (1.0 + std::cos (pi * (t - earlyFull) / (earlyEnd - earlyFull))));
}

int earlyLength (double sampleRate) noexcept
{
    // Rounds up so that the sample where w reaches 0 is included: about 1200 samples at 48 kHz.
    return static_cast<int> (std::ceil (earlyEnd * sampleRate));
}
} // namespace headTracking

int TrackingDirections::size() noexcept
{
    return rings().total;
}

Direction TrackingDirections::at (int index) noexcept
{
    const auto& r = rings();
    index = std::clamp (index, 0, r.total - 1);
    // Out-of-range indices were clamped to the first or last direction. The search walks down from
    // the last ring to the first one whose first index is not above index. On the 72-direction
    // horizon, n = 40 gives 200°, returned as −160°.
    int ring = numRings - 1;
    while (r.first[static_cast<size_t> (ring)] > index)
        --ring;
    const auto n = index - r.first[static_cast<size_t> (ring)];
    double azimuth = 360.0 * n / r.count[static_cast<size_t> (ring)];
    if (azimuth > 180.0)
        azimuth -= 360.0;
    return { azimuth, -90.0 + ringStep * ring };
}

int TrackingDirections::nearest (const Direction& direction) noexcept
{
    const auto& r = rings();
    // Elevation rounds to the nearest ring, clamped at the poles: 3° gives 93 / 5 = 18.6, so ring
    // 19 at 5°.
    const auto ring = std::clamp (static_cast<int> (std::lround ((direction.elevation + 90.0) / ringStep)), 0, numRings - 1);
    const auto count = r.count[static_cast<size_t> (ring)];
    // Brings azimuth into [0, 360), so negative and wrapped angles map to the same step.
    double azimuth = std::fmod (direction.azimuth, 360.0);
    if (azimuth < 0.0)
        azimuth += 360.0;
    // The modulo sends a step that rounds up to count back to 0: 359° on a 72-step ring gives
    // 71.8, rounded to 72, so step 0.
    const auto n = static_cast<int> (std::lround (azimuth * count / 360.0)) % count;
    return r.first[static_cast<size_t> (ring)] + n;
}

// Rethrows the set's own error as std::runtime_error, the type IDirectionalSource::make promises
// to throw.
std::shared_ptr<const HrtfSet> loadBuiltInHrtfSet()
{
    try
    {
        return HrtfSet::loadSofa (QUORVANE_BUILT_IN_SOFA);
    }
    catch (const HrtfError& e)
    {
        throw std::runtime_error (std::string ("the built-in HRTF set cannot be read (") + e.what() + "); is libmysofa1 installed?");
    }
}

std::shared_ptr<const IDirectionalSource> getBuiltInDirectionalSource()
{
    // One source shared by the whole process, with no correction.
    static const auto source = std::make_shared<const GeneratorDirections> ("built-in", loadBuiltInHrtfSet, nullptr);
    return source;
}

std::shared_ptr<const IDirectionalSource> makeDirectionalSource (std::string key, std::function<std::shared_ptr<const HrtfSet>()> load,
                                                                 DirectionCorrection correction)
{
    return std::make_shared<const GeneratorDirections> (std::move (key), std::move (load), std::move (correction));
}

//==============================================================================
size_t EarlyResponseGrid::Spectra::getMemorySize() const noexcept
{
    size_t bytes = 0;
    for (const auto* pieces : { &heads, &tails })
        for (const auto& d : *pieces)
            bytes += d->getMemorySize();
    return bytes;
}

EarlyResponseGrid::EarlyResponseGrid (std::string k, double rate, std::vector<float> s)
    : key (std::move (k)), sampleRate (rate), length (headTracking::earlyLength (rate)), samples (std::move (s))
{
    // At 48 kHz, with a length of about 1200, this must be size() × 2 × that length floats.
    if (samples.size() != static_cast<size_t> (TrackingDirections::size()) * 2u * static_cast<size_t> (length))
        throw std::invalid_argument ("An early response grid needs every direction's two ears.");
}

const float* EarlyResponseGrid::ear (int direction, int e) const noexcept
{
    // Direction-major, then ear: direction 3, ear 1 starts at (3·2 + 1)·length.
    return samples.data() + (static_cast<size_t> (direction) * 2u + static_cast<size_t> (e)) * static_cast<size_t> (length);
}

std::shared_ptr<const EarlyResponseGrid::Spectra> EarlyResponseGrid::spectraFor (int headSize) const
{
    // The lock stays held while building, so concurrent callers wait and then share one result. An
    // entry whose spectra were all released is rebuilt here.
    const std::lock_guard lock (mutex);
    if (auto found = spectra[headSize].lock())
        return found;

    auto made = std::make_shared<Spectra>();
    const auto split = getSplit();
    made->headScheme = PartitionScheme::uniform (headSize, split);
    // At 48 kHz the early part exceeds the 512-sample split, leaving a tail of several hundred
    // samples. Where the early part is 512 samples or fewer, no tail scheme and no tails are made.
    if (length > split)
        made->tailScheme = PartitionScheme::uniform (headTracking::aheadChunk, length - split);

    for (int d = 0; d < TrackingDirections::size(); ++d)
    {
        made->heads.push_back (std::make_shared<const ResponseSpectra> (ear (d, 0), ear (d, 1), split, made->headScheme));
        if (length > split)
            made->tails.push_back (std::make_shared<const ResponseSpectra> (ear (d, 0) + split, ear (d, 1) + split, length - split, made->tailScheme));
    }

    spectra[headSize] = made;
    return made;
}

//==============================================================================
std::shared_ptr<EarlyGridJob> EarlyGridJob::request (std::shared_ptr<const IDirectionalSource> source, double sampleRate)
{
    const std::lock_guard lock (registryMutex);
    auto& slot = registry()[{ source->getKey(), sampleRate }];
    // A live job that is working or ready is shared; a failed one falls through and is replaced.
    if (auto job = slot.lock(); job != nullptr && job->getState() != State::failed)
        return job;

    // Expired entries are pruned only when a new job is made.
    for (auto it = registry().begin(); it != registry().end();)
        it = it->second.expired() ? registry().erase (it) : std::next (it);

    auto job = std::make_shared<EarlyGridJob> (std::move (source), sampleRate);
    // The source has been moved into the job, so its key is read back through job->source.
    registry()[{ job->source->getKey(), sampleRate }] = job;
    return job;
}

EarlyGridJob::EarlyGridJob (std::shared_ptr<const IDirectionalSource> s, double rate)
    : source (std::move (s)), sampleRate (rate)
{
    // The thread starts inside the constructor; run uses only members that are initialised before
    // the body.
    thread = std::thread ([this] { run(); });
}

EarlyGridJob::~EarlyGridJob()
{
    // This is the cancel flag handed to the source's make, so generation can stop before the join.
    cancelled = true;
    if (thread.joinable())
        thread.join();
}

bool EarlyGridJob::waitUntilDone (int milliseconds) const
{
    std::unique_lock lock (resultMutex);
    // True once the state has left working. run changes the state under this mutex before
    // notify_all, so a wake-up cannot be missed.
    return doneCondition.wait_for (lock, std::chrono::milliseconds (milliseconds), [this] { return state.load() != State::working; });
}

std::shared_ptr<const EarlyResponseGrid> EarlyGridJob::getGrid() const
{
    const std::lock_guard lock (resultMutex);
    return grid;
}

std::string EarlyGridJob::getMessage() const
{
    const std::lock_guard lock (resultMutex);
    return message;
}

void EarlyGridJob::run()
{
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<const EarlyResponseGrid> made;
    std::string why;

    try
    {
        const auto count = TrackingDirections::size();
        const auto length = headTracking::earlyLength (sampleRate);
        std::vector<std::array<double, 2>> directions;
        for (int d = 0; d < count; ++d)
            directions.push_back ({ TrackingDirections::at (d).azimuth, TrackingDirections::at (d).elevation });

        // The early weight of each sample, so each stored response is w·h.
        std::vector<float> window (static_cast<size_t> (length));
        for (int n = 0; n < length; ++n)
            window[static_cast<size_t> (n)] = headTracking::earlyWeight (n, sampleRate);

        // Zero-filled, so a response shorter than the early length ends in silence; longer ones
        // are cut at that length.
        std::vector<float> samples (static_cast<size_t> (count) * 2u * static_cast<size_t> (length), 0.0f);
        std::atomic<int> done { 0 };
        source->make (directions, sampleRate, [&] (std::size_t i, std::array<std::vector<float>, 2>&& ears)
        {
            for (size_t e = 0; e < 2; ++e)
            {
                auto* out = samples.data() + (i * 2u + e) * static_cast<size_t> (length);
                const auto n = std::min (ears[e].size(), static_cast<size_t> (length));
                for (size_t k = 0; k < n; ++k)
                    out[k] = ears[e][k] * window[k];
            }
            // Sinks run on several threads. Incrementing the atomic counter counts each direction
            // once.
            progress = static_cast<double> (++done) / count;
        }, cancelled);

        made = std::make_shared<const EarlyResponseGrid> (source->getKey(), sampleRate, std::move (samples));
    }
    catch (const std::exception& e)
    {
        why = e.what();
    }

    // seconds is stored before state changes, so it is set by the time getState reports done.
    seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    {
        const std::lock_guard lock (resultMutex);
        grid = made;
        message = why;
        state = made != nullptr ? State::ready : State::failed;
    }
    doneCondition.notify_all();
}

} // namespace quorvane
