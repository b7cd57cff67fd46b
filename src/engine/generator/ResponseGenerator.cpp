/*
 * Turns a shared HRTF set into gain-matched binaural speaker responses at any rate from 8 kHz to
 * 768 kHz. State owns the prepared bank and equaliser and keeps two caches under one mutex:
 * renderings at the synthesis rate, keyed by place, and linear gains, keyed by rate. generate()
 * and generateDirections() first fetch the gain. They then take each rendering from the cache or
 * from a SpeakerRenderer, pass it through atRate() for conversion, padding and fade, and scale it
 * to float. The gain at a rate is 10^(-L/20), where L is the measured loudness of the Stereo pair
 * after the same conversion.
 */
#include "engine/generator/ResponseGenerator.h"

#include "engine/generator/Equaliser.h"
#include "engine/generator/HrirBank.h"
#include "engine/generator/Loudness.h"
#include "engine/generator/Resampling.h"
#include "engine/generator/Synthesis.h"
#include "model/LayoutCatalogue.h"
#include "model/SpeakerDirections.h"

#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace quorvane
{
namespace
{
using namespace generator;

constexpr double pi = 3.14159265358979323846;
// Both ends are inclusive; the callers test the rate with a negated comparison, so NaN is rejected
// too.
constexpr double lowestRate = 8000.0, highestRate = 768000.0;

/** Speakers in the same place share one rendering. */
using Place = std::tuple<double, double, bool>;

// Compared exactly, as a map key and in generate()'s place list, so directions differing by any
// rounding are rendered separately.
Place placeOf (const SpeakerDirection& s) { return { s.azimuthDegrees, s.elevationDegrees, s.lowFrequencyOnly }; }

/** The tail's noise is seeded from the name of the first speaker in a place in the catalogue's
    layout rows, so a place sounds alike whichever speaker of it is asked for, and in every run:
    FNV-1a, which depends on the name only, not on the platform. */
std::uint64_t seedFor (const SpeakerDirection& speaker)
{
    // Kept as the speaker's own label when no catalogue speaker stands in the same place, as for
    // generateDirections' "direction" entries away from the catalogue.
    const char* label = speaker.label;
    // The lambda lets return leave both loops at the first match, fixing the label to the earliest
    // row and speaker in catalogue order.
    [&]
    {
        for (const auto& layout : getLayoutDefinitions())
            for (const auto id : layout.speakers)
                if (const auto& s = getSpeakerDirection (id); placeOf (s) == placeOf (speaker))
                {
                    label = s.label;
                    return;
                }
    }();

    // The cast to unsigned char stops bytes above 127 from sign-extending, and unsigned
    // multiplication wraps modulo 2^64, so every platform gets the same hash.
    std::uint64_t h = 1469598103934665603ull;
    for (const char* c = label; *c != '\0'; ++c)
    {
        h ^= static_cast<unsigned char> (*c);
        h *= 1099511628211ull;
    }
    return h;
}

struct Rendering
{
    EarSignals ears;   // at the synthesis rate
    RenderReport report;
};

/** A rendering at `rate`, faded out between synthesis::fadeOutStart and fadeOutEnd and silent
    after, in the power of two of frames that holds the fade (the built-in files' 32768 at 192 kHz). */
EarSignals atRate (const Rendering& rendering, double rate)
{
    // Both bounds truncate to whole frames; frames becomes the smallest power of two not below
    // fadeEnd, so 20000 gives 32768 while exactly 16384 stays 16384.
    const auto fadeStart = static_cast<std::size_t> (synthesis::fadeOutStart * rate);
    const auto fadeEnd = static_cast<std::size_t> (synthesis::fadeOutEnd * rate);
    std::size_t frames = 1;
    while (frames < fadeEnd)
        frames *= 2;

    auto result = rate == synthesis::sampleRate ? rendering.ears : resample (rendering.ears, synthesis::sampleRate, rate, frames);
    for (auto& ear : result)
    {
        // Every ear must reach fadeEnd so that the cosine fade runs over converted samples; a
        // shorter output throws rather than fading zero padding.
        if (ear.size() < fadeEnd)
            throw std::runtime_error ("libsoxr returned " + std::to_string (ear.size()) + " frames, fewer than " + std::to_string (fadeEnd));
        ear.resize (frames, 0.0);
        // Raised-cosine gain: 1 at fadeStart, 0.5 halfway, 0 from fadeEnd on, which also silences
        // anything past the fade.
        for (std::size_t i = fadeStart; i < ear.size(); ++i)
            ear[i] *= i >= fadeEnd ? 0.0 : 0.5 * (1.0 + std::cos (pi * static_cast<double> (i - fadeStart) / static_cast<double> (fadeEnd - fadeStart)));
    }
    return result;
}
} // namespace

// Field order matters: bank is built from *set and equaliser from bank, so their declarations must
// stay in this order.
struct ResponseGenerator::State
{
    explicit State (std::shared_ptr<const HrtfSet> s)
        : set (std::move (s)), bank (*set), equaliser (bank)
    {
    }

    std::shared_ptr<const HrtfSet> set;
    HrirBank bank;
    Equaliser equaliser;

    // Guards only the two maps; rendering and conversion run outside it, so concurrent const calls
    // overlap.
    mutable std::mutex mutex;
    mutable std::map<Place, std::shared_ptr<const Rendering>> renderings;
    mutable std::map<double, double> gains;

    // Returns the cached rendering of the speaker's place, or makes one with `renderer`, which is
    // created on first need and kept by the caller. Two threads may render one place at once;
    // emplace keeps the first insertion, and both callers return that one.
    std::shared_ptr<const Rendering> rendering (const SpeakerDirection& speaker, std::unique_ptr<SpeakerRenderer>& renderer) const
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (const auto found = renderings.find (placeOf (speaker)); found != renderings.end())
                return found->second;
        }

        if (renderer == nullptr)
            renderer = std::make_unique<SpeakerRenderer> (bank, equaliser);

        auto made = std::make_shared<Rendering>();
        made->ears = renderer->render (speaker, seedFor (speaker), made->report);

        const std::lock_guard<std::mutex> lock (mutex);
        return renderings.emplace (placeOf (speaker), std::move (made)).first->second;
    }
};

ResponseGenerator::ResponseGenerator (std::shared_ptr<const HrtfSet> set)
{
    if (set == nullptr)
        throw std::invalid_argument ("no HRTF set");

    state = std::make_unique<State> (std::move (set));

    // The gain's reference: rendered now, so that generate() only converts it to its rate.
    std::unique_ptr<SpeakerRenderer> renderer;
    // Fills the cache with both Stereo speakers, so gainAt() at any rate only converts; at()
    // throws if the catalogue has no Stereo row.
    for (const auto id : getLayoutDefinitions().at (static_cast<std::size_t> (SpeakerLayoutID::Stereo)).speakers)
        state->rendering (getSpeakerDirection (id), renderer);
}

ResponseGenerator::~ResponseGenerator() = default;

const HrtfSet& ResponseGenerator::getHrtfSet() const noexcept { return *state->set; }

const Equaliser& ResponseGenerator::getEqualiser() const noexcept { return state->equaliser; }

// Looked up by exact rate. On a miss, the cached Stereo renderings are converted to that rate and
// measured together, and the gain is 10^(-meanDb/20); a mean of -6 dB gives about 2.0. Concurrent
// misses compute the same value.
double ResponseGenerator::gainAt (double sampleRate) const
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        if (const auto found = state->gains.find (sampleRate); found != state->gains.end())
            return found->second;
    }

    const auto& stereo = getLayoutDefinitions().at (static_cast<std::size_t> (SpeakerLayoutID::Stereo)).speakers;
    std::unique_ptr<SpeakerRenderer> renderer;
    const auto left = atRate (*state->rendering (getSpeakerDirection (stereo.at (0)), renderer), sampleRate);
    const auto right = atRate (*state->rendering (getSpeakerDirection (stereo.at (1)), renderer), sampleRate);
    const double gain = std::pow (10.0, -stereoLoudness (left, right, sampleRate).meanDb() / 20.0);

    const std::lock_guard<std::mutex> lock (state->mutex);
    return state->gains.emplace (sampleRate, gain).first->second;
}

GeneratedResponses ResponseGenerator::generate (const std::vector<SpeakerID>& speakers, double sampleRate,
                                                const std::atomic<bool>* cancel, const Progress& progress) const
{
    if (! (sampleRate >= lowestRate && sampleRate <= highestRate))
        throw std::invalid_argument ("responses can be made at 8 kHz to 768 kHz, not at " + std::to_string (sampleRate) + " Hz");

    const double gain = gainAt (sampleRate);

    // Distinct places in first-seen order; only their count is used, as the progress denominator.
    std::vector<Place> places;
    for (const auto id : speakers)
        if (const auto place = placeOf (getSpeakerDirection (id)); std::find (places.begin(), places.end(), place) == places.end())
            places.push_back (place);

    GeneratedResponses result;
    result.sampleRate = sampleRate;
    // Per call, so speakers sharing a place share one GeneratedResponse; operator[] below inserts
    // the null that marks a place as still to be made.
    std::map<Place, std::shared_ptr<const GeneratedResponse>> made;
    std::unique_ptr<SpeakerRenderer> renderer;

    for (const auto id : speakers)
    {
        const auto& speaker = getSpeakerDirection (id);
        auto& response = made[placeOf (speaker)];

        if (response == nullptr)
        {
            // Checked only before a new place is made, so remaining speakers that repeat earlier
            // places still finish after cancel is set.
            if (cancel != nullptr && cancel->load())
                throw GenerationCancelled();

            const auto rendering = state->rendering (speaker, renderer);
            const auto ears = atRate (*rendering, sampleRate);

            auto out = std::make_shared<GeneratedResponse>();
            out->report = rendering->report;
            for (std::size_t ear = 0; ear < 2; ++ear)
            {
                out->ears[ear].resize (ears[ear].size());
                for (std::size_t i = 0; i < ears[ear].size(); ++i)
                    out->ears[ear][i] = static_cast<float> (gain * ears[ear][i]);
            }
            response = std::move (out);

            // made.size() already counts this place, so with 3 distinct places progress reports
            // 1/3, 2/3 and 1.
            if (progress)
                progress (static_cast<double> (made.size()) / static_cast<double> (places.size()));
        }

        // Every id in an uncovered place is listed, once per appearance in `speakers`.
        if (! response->report.covered)
            result.nearestOnly.push_back (id);
        result.speakers.push_back (response);
    }
    return result;
}

void ResponseGenerator::generateDirections (const std::vector<std::array<double, 2>>& directions, double sampleRate, int threads,
                                            const DirectionSink& sink, const std::atomic<bool>* cancel) const
{
    if (! (sampleRate >= lowestRate && sampleRate <= highestRate))
        throw std::invalid_argument ("responses can be made at 8 kHz to 768 kHz, not at " + std::to_string (sampleRate) + " Hz");

    const double gain = gainAt (sampleRate);
    // Each thread takes its next index with next++, so every direction is rendered by exactly one
    // thread, in no fixed order.
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> stop { false };
    // The first exception from any thread, kept under failureMutex; stop then ends the other
    // threads' loops at their next index.
    std::exception_ptr failure;
    std::mutex failureMutex;

    const auto work = [&]
    {
        try
        {
            // One renderer per thread, since render() fills its own caches; results never enter
            // State's cache.
            SpeakerRenderer renderer (state->bank, state->equaliser);
            for (auto i = next++; i < directions.size() && ! stop; i = next++)
            {
                if (cancel != nullptr && cancel->load())
                    throw GenerationCancelled();

                // Named as a catalogue speaker in the same place would be, so that its tail is
                // seeded alike and the response is that speaker's.
                const SpeakerDirection speaker { SpeakerID::Invalid, "direction", "", directions[i][0], directions[i][1], false };
                Rendering rendering;
                rendering.ears = renderer.render (speaker, seedFor (speaker), rendering.report);
                const auto ears = atRate (rendering, sampleRate);

                std::array<std::vector<float>, 2> out;
                for (std::size_t ear = 0; ear < 2; ++ear)
                {
                    out[ear].resize (ears[ear].size());
                    for (std::size_t n = 0; n < ears[ear].size(); ++n)
                        out[ear][n] = static_cast<float> (gain * ears[ear][n]);
                }
                // Called from whichever thread made the direction, possibly several at once.
                sink (i, std::move (out));
            }
        }
        catch (...)
        {
            const std::lock_guard lock (failureMutex);
            if (failure == nullptr)
                failure = std::current_exception();
            stop = true;
        }
    };

    std::vector<std::thread> helpers;
    // A threads value below 1 counts as 1; the calling thread is always a worker, so n threads
    // means n - 1 helpers.
    for (int t = 1; t < std::max (1, threads); ++t)
        helpers.emplace_back (work);
    work();
    for (auto& helper : helpers)
        helper.join();

    // Rethrown only after all helpers have joined, so no thread still uses the locals captured by
    // reference.
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

GeneratedResponses ResponseGenerator::generate (SpeakerLayoutID layout, double sampleRate,
                                                const std::atomic<bool>* cancel, const Progress& progress) const
{
    const auto& layouts = getLayoutDefinitions();
    const auto index = static_cast<std::size_t> (layout);
    if (index >= layouts.size())
        throw std::invalid_argument ("no such layout");
    return generate (layouts[index].speakers, sampleRate, cancel, progress);
}

} // namespace quorvane
