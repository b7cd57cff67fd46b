#pragma once

#include "engine/PartitionedConvolver.h"
#include "engine/generator/ResponseGenerator.h"
#include "model/HeadPose.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane
{

/** How a head-tracked response is put together. A speaker's response splits in time into an
    early part (direct sound and the first reflections), which follows the head, and a late part
    (the diffuse tail, alike from any direction), which does not: early = w·h, late = (1 − w)·h,
    so that at the speaker's own direction the two add up to its response exactly. */
namespace headTracking
{
constexpr double earlyFull = 0.020;       ///< seconds from the response's start: w = 1 up to here (the direct sound arrives at 1.25 ms)
constexpr double earlyEnd = 0.025;        ///< w falls to 0 by here, as a raised cosine
constexpr double exchangeFade = 0.005;    ///< seconds over which a moved head's new early responses fade in
constexpr int largestHeadSize = 128;      ///< the early part's partitions at most: a new pose is heard within this many samples (2.7 ms at 48 kHz) of the block it arrives in
constexpr int earlySplit = 512;           ///< samples of the early part (direct sound first) rendered with no latency; the rest runs ahead behind a delay
constexpr int aheadChunk = 512;           ///< what runs ahead is computed in chunks of this many samples (larger partitions cost less per sample)

/** w at sample n of a response at `sampleRate`. */
float earlyWeight (int n, double sampleRate) noexcept;
/** Samples of the early part at a rate: where w reaches 0. */
int earlyLength (double sampleRate) noexcept;
} // namespace headTracking

/** The directions at which early parts are made, relative to the head: rings of equal elevation
    every 5° from −90° to 90°, each divided into equal azimuth steps of about 5° of arc (72 on the
    horizon, one at each pole), 1 652 in all. A speaker takes the nearest one, so it is heard at
    most 2.5° of elevation and about 2.5° of arc along its ring from where it stands (4° of arc at
    worst, 3.5° near the horizon): inside the blur with which listeners place sources (about
    ±3.6° ahead in azimuth, ±9° and more in elevation and to the sides), and each step between
    neighbours is crossfaded. A finer grid costs memory and time to make in proportion (the
    early parts of this one take 53 MiB at 48 kHz). */
class TrackingDirections
{
public:
    static int size() noexcept;
    static Direction at (int index) noexcept;
    /** Index of the grid direction nearest to `direction` along its ring and elevation; no
        allocation, for the audio thread. */
    static int nearest (const Direction& direction) noexcept;
};

/** What makes early parts for a response source: speakers in any direction, made as the
    source's own speakers are (same HRTF set, room, gain and headphone correction). */
class IDirectionalSource
{
public:
    virtual ~IDirectionalSource() = default;
    /** Names what it makes, for sharing grids between instances. */
    virtual std::string getKey() const = 0;
    /** Calls `sink` with the whole response of each direction at `sampleRate`, from several
        threads. Throws std::runtime_error with one line when it cannot. */
    virtual void make (const std::vector<std::array<double, 2>>& directions, double sampleRate,
                       const ResponseGenerator::DirectionSink& sink, const std::atomic<bool>& cancel) const = 0;
};

/** The directional source of the built-in responses: the HRTF set they were made from, read when
    a grid is first asked for. */
std::shared_ptr<const IDirectionalSource> getBuiltInDirectionalSource();

/** The built-in HRTF set, read from where libmysofa1 installs it. Throws std::runtime_error. */
std::shared_ptr<const HrtfSet> loadBuiltInHrtfSet();

/** Folds a correction into one direction's responses (both ears) at a rate; called from several
    threads at once. */
using DirectionCorrection = std::function<void (std::array<std::vector<float>, 2>& ears, double sampleRate)>;

/** A generator's directions from the set `load` gives (read when a grid is made), with its global
    gain, and optionally each response put through `correction`, as a listener's responses are
    made. */
std::shared_ptr<const IDirectionalSource> makeDirectionalSource (std::string key, std::function<std::shared_ptr<const HrtfSet>()> load,
                                                                 DirectionCorrection correction = {});

/** The early parts of every grid direction at one rate. Immutable once made; shared by every
    instance that renders the same source at that rate. */
class EarlyResponseGrid
{
public:
    /** The early parts transformed, one per direction, in two pieces: the first
        headTracking::earlySplit samples for a zero-latency engine of one head size, and the rest
        (none at low rates, where the early part is shorter) for one that runs ahead in chunks of
        headTracking::aheadChunk. */
    struct Spectra
    {
        PartitionScheme headScheme, tailScheme;
        std::vector<std::shared_ptr<const ResponseSpectra>> heads, tails;
        size_t getMemorySize() const noexcept;
        bool hasTail() const noexcept { return ! tails.empty(); }
    };

    /** Where the early part splits into the two pieces at this grid's rate. */
    int getSplit() const noexcept { return std::min (length, headTracking::earlySplit); }

    EarlyResponseGrid (std::string key, double sampleRate, std::vector<float> samples);

    const std::string& getKey() const noexcept { return key; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getLength() const noexcept { return length; }
    /** Ear 0 (left) or 1 of a direction, getLength() samples. */
    const float* ear (int direction, int ear) const noexcept;

    /** Made on first request per head size and kept while anything holds them. Not for the audio
        thread. */
    std::shared_ptr<const Spectra> spectraFor (int headSize) const;

    /** Bytes of the early parts (the spectra not included). */
    size_t getMemorySize() const noexcept { return samples.size() * sizeof (float); }

private:
    std::string key;
    double sampleRate;
    int length;
    std::vector<float> samples; // direction-major, then ear
    mutable std::mutex mutex;
    mutable std::map<int, std::weak_ptr<const Spectra>> spectra;
};

/** Making a grid on threads of its own. A request for a source and rate that is being made or
    held already, from any instance, shares that. */
class EarlyGridJob
{
public:
    enum class State { working, ready, failed };

    static std::shared_ptr<EarlyGridJob> request (std::shared_ptr<const IDirectionalSource> source, double sampleRate);
    ~EarlyGridJob();

    State getState() const noexcept { return state.load(); }
    double getProgress() const noexcept { return progress.load(); }
    bool waitUntilDone (int milliseconds) const;
    /** Once ready. */
    std::shared_ptr<const EarlyResponseGrid> getGrid() const;
    /** Why it failed, in one line. */
    std::string getMessage() const;
    /** Seconds the making took, once done. */
    double getSeconds() const noexcept { return seconds.load(); }

    EarlyGridJob (std::shared_ptr<const IDirectionalSource> source, double sampleRate);

private:
    void run();

    std::shared_ptr<const IDirectionalSource> source;
    double sampleRate;
    std::atomic<State> state { State::working };
    std::atomic<double> progress { 0.0 }, seconds { 0.0 };
    std::atomic<bool> cancelled { false };
    mutable std::mutex resultMutex;
    mutable std::condition_variable doneCondition;
    std::shared_ptr<const EarlyResponseGrid> grid;
    std::string message;
    std::thread thread;
};

} // namespace quorvane
