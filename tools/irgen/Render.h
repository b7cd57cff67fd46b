#pragma once

#include "Fft.h"
#include "Hrir.h"
#include "Room.h"
#include "Tables.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace irgen
{

constexpr double outputSampleRate = 192000.0;
constexpr int outputFrames = 32768;

/** Everything that the synthesis does at the HRIR's own rate of 44.1 kHz. */
namespace synthesis
{
constexpr int earlySize = 4096;          // transform for direct sound and image sources
constexpr int fullSize = 16384;          // transform for equalisation, tail and the LFE filter
constexpr int length = 7700;             // samples handed to the resampler (> 32768 frames at 192 kHz)

constexpr double directArrival = 1.25e-3;      // head-centre arrival of the direct sound in the output
constexpr double tailStart = 0.025;            // image sources fade out and the tail fades in ...
constexpr double tailFull = 0.050;             // ... between these times after the direct sound
constexpr double tailFitStart = 0.020;         // image energies in this window set the tail level
constexpr double tailFitEnd = 0.100;

constexpr double fadeOutStart = 0.150;         // final fade at 192 kHz, in seconds from the start
constexpr double fadeOutEnd = 0.166;           // of the file; everything after is exactly zero

constexpr double calibrationFull = 500.0;      // per-speaker room correction acts fully below this,
constexpr double calibrationNone = 1000.0;     // fades out up to this and leaves the rest alone

constexpr double lfeCutoff = 120.0;
constexpr int lfeOrder = 8;
constexpr double lfeGainDb = 10.0;
} // namespace synthesis

/** Diffuse-field equalisation of the HRIR set, on the bins of the full-size transform. */
class Equaliser
{
public:
    explicit Equaliser (const HrirSet& hrirs);

    /** Minimum-phase filter that turns the solid-angle average of all measured responses into
        `target()`; boosts are capped so that the band edges of the measurement are not blown up. */
    const Spectrum& filter() const { return eq; }

    /** What a diffuse field sounds like after equalisation: flat, with a 25 Hz second-order
        high-pass and an 18 kHz fourth-order low-pass (Butterworth, analog prototypes). */
    const Spectrum& target() const { return targetResponse; }

    /** Power of the equalised diffuse field relative to `target()` at the given frequency, in dB:
        zero where the equaliser was not limited. */
    double residualDb (double frequency) const;

private:
    Spectrum eq;
    Spectrum targetResponse;
    std::vector<double> residual;
};

struct StereoResponse
{
    std::array<std::vector<double>, 2> ears;   // outputFrames samples each at outputSampleRate
};

/** Renders a speaker of the room into a binaural response. One instance per thread. */
class Renderer
{
public:
    Renderer (const HrirSet& hrirs, const Equaliser& equaliser);

    StereoResponse render (const SpeakerDirection& speaker, std::uint64_t seed);

    struct Report
    {
        std::array<double, room::numBands> tailLevelDb {};    // energy of the tail re the direct sound
        std::array<double, 3> correctionDb {};                // room correction at 63, 125 and 250 Hz
        int imageCount = 0;
        double speakerDistance = 0.0;
    };
    const Report& lastReport() const { return report; }

private:
    const HrirSet& hrirs;
    const Equaliser& equaliser;
    RealFft earlyFft { synthesis::earlySize };
    RealFft fullFft { synthesis::fullSize };

    std::array<std::vector<double>, room::numSurfaces> logReflection;   // per early bin
    std::vector<double> logAirPerMetre, logRearLoss;                    // per early bin
    std::vector<std::optional<std::array<Spectrum, 2>>> measuredSpectra;
    Report report;

    const std::array<Spectrum, 2>& measuredSpectrum (int m);
    struct Early
    {
        std::array<Spectrum, 2> all;      // direct sound and image sources
        std::array<Spectrum, 2> direct;   // direct sound alone
    };

    Early earlyPart (const SpeakerDirection& speaker, const Vec3& position, const std::vector<room::ImageSource>& images);
    Spectrum roomCorrection (const std::array<Spectrum, 2>& inRoom, const std::array<Spectrum, 2>& direct);
    std::array<Spectrum, 2> tail (const Vec3& position, const std::vector<room::ImageSource>& images, std::uint64_t seed);
};

/** Resamples a pair of 44.1 kHz ear signals to outputFrames frames at 192 kHz with libsoxr. */
StereoResponse resampleToOutput (const std::array<std::vector<double>, 2>& ears44k);

} // namespace irgen
