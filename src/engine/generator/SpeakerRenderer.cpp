/*
 * Renders one speaker's binaural room response on a fixed synthesis grid, mostly in the frequency
 * domain. render() places the speaker and gathers image sources, then combines three parts.
 * earlyPart() sums direct sound and reflections: each is an HRTF spectrum scaled per bin for
 * spreading, air, directivity and surface losses, and delayed by a phase ramp. tail() builds
 * seeded band-limited noise that continues those reflections and decays at the room's
 * reverberation time. roomCorrection() shapes the sum from in-room against direct power.
 * measuredSpectra fills on demand, so one renderer must not serve two threads at once.
 */
#include "engine/generator/SpeakerRenderer.h"

#include "engine/generator/Spectra.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace quorvane::generator
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double ln10over20 = 0.11512925464970228;   // ln(10) / 20: dB to natural log of amplitude
constexpr double energyDecayPerRt = 13.815510557964274;  // ln(10^6): 60 dB of energy

/** Standard normal deviates from a 64-bit Mersenne Twister with Box-Muller, written out here
    because std::normal_distribution differs between standard libraries. */
class Gaussian
{
public:
    explicit Gaussian (std::uint64_t seed) : engine (seed) {}

    // Box-Muller turns two uniforms into two independent deviates; the sine one is returned by the
    // next call, so the sequence depends only on the seed.
    double operator()()
    {
        if (hasSpare)
        {
            hasSpare = false;
            return spare;
        }

        // The top 53 bits times 2^-53 give [0, 1); subtracting from 1 gives (0, 1], so log(u1)
        // stays finite.
        const double u1 = 1.0 - static_cast<double> (engine() >> 11) * 0x1.0p-53;   // (0, 1]
        const double u2 = static_cast<double> (engine() >> 11) * 0x1.0p-53;
        const double r = std::sqrt (-2.0 * std::log (u1));
        spare = r * std::sin (2.0 * pi * u2);
        hasSpare = true;
        return r * std::cos (2.0 * pi * u2);
    }

private:
    std::mt19937_64 engine;
    double spare = 0.0;
    bool hasSpare = false;
};

/** Interaural coherence of the late diffuse field per octave band: a head keeps the two ears
    correlated in the bass and decorrelates them from a few hundred hertz up. */
constexpr std::array<double, room::numBands> tailCoherence { 0.98, 0.92, 0.72, 0.35, 0.12, 0.05, 0.03, 0.02, 0.02 };

/** Power-complementary octave-band masks (raised cosine on log frequency between band centres). */
double bandMask (int band, double frequency)
{
    const auto& centres = room::bandCentres;
    // Clamped so that bin 0 gives a finite log2; it falls below the lowest centre and is passed
    // whole by band 0 alone.
    const double f = std::max (frequency, 1e-3);
    const double c = centres[static_cast<std::size_t> (band)];

    // Between centres c and 2c, with t = log2(f / c), the lower band keeps cos(πt/2) and the upper
    // sin(πt/2), so their squares sum to 1. At about 1414 Hz the 1 kHz and 2 kHz masks are both
    // near 0.707. The outermost bands hold 1 beyond their centres.
    if (f <= c)
    {
        if (band == 0)
            return 1.0;
        const double below = centres[static_cast<std::size_t> (band - 1)];
        if (f <= below)
            return 0.0;
        return std::sin (0.5 * pi * std::log2 (f / below));
    }

    if (band == room::numBands - 1)
        return 1.0;
    const double above = centres[static_cast<std::size_t> (band + 1)];
    if (f >= above)
        return 0.0;
    return std::cos (0.5 * pi * std::log2 (f / c));
}

} // namespace

// Fixes per-bin natural-log amplitude tables, so earlyPart() only adds and exponentiates.
// Reflection, air and rear tables use the early FFT's bins; the band masks use the full FFT's.
SpeakerRenderer::SpeakerRenderer (const HrirBank& h, const Equaliser& e)
    : hrirs (h), equaliser (e), measuredSpectra (static_cast<std::size_t> (h.numMeasurements()))
{
    const auto bins = static_cast<std::size_t> (earlyFft.numBins());
    for (int s = 0; s < room::numSurfaces; ++s)
    {
        std::array<double, room::numBands> logR {};
        for (int b = 0; b < room::numBands; ++b)
            logR[static_cast<std::size_t> (b)] = 0.5 * std::log (1.0 - room::absorption()[static_cast<std::size_t> (s)][static_cast<std::size_t> (b)]);

        auto& table = logReflection[static_cast<std::size_t> (s)];
        table.resize (bins);
        for (std::size_t k = 0; k < bins; ++k)
            table[k] = room::interpolateBands (logR, binFrequency (static_cast<int> (k), synthesis::earlySize));
    }

    for (int b = 0; b < room::numBands; ++b)
        for (int k = 0; k < fullFft.numBins(); ++k)
            bandMasks[static_cast<std::size_t> (b)].push_back (bandMask (b, binFrequency (k, synthesis::fullSize)));

    logAirPerMetre.resize (bins);
    logRearLoss.resize (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double f = binFrequency (static_cast<int> (k), synthesis::earlySize);
        // dB losses become log amplitude through -ln(10)/20, so 6 dB of rear loss is -0.69, a
        // factor of about 0.5.
        logAirPerMetre[k] = -ln10over20 * room::interpolateBands (room::airAttenuationDbPerMetre(), f);
        logRearLoss[k] = -ln10over20 * room::interpolateBands (room::rearLossDb(), f);
    }
}

const std::array<Spectrum, 2>& SpeakerRenderer::measuredSpectrum (int m)
{
    // Transforms are made on first use and kept, since many reflections map to the same nearest
    // measurement.
    auto& slot = measuredSpectra[static_cast<std::size_t> (m)];
    if (! slot)
        slot = std::array<Spectrum, 2> { earlyFft.forward (hrirs.aligned (m, 0)), earlyFft.forward (hrirs.aligned (m, 1)) };
    return *slot;
}

SpeakerRenderer::Early SpeakerRenderer::earlyPart (const SpeakerDirection& speaker, const Vec3& position,
                                                  const std::vector<room::ImageSource>& images, RenderReport& report)
{
    using namespace synthesis;
    const auto bins = static_cast<std::size_t> (earlyFft.numBins());
    // r0 is the direct path, so an image's tau is its delay after the direct sound and r0 /
    // distance its spreading relative to it.
    const double r0 = norm (position);
    const Vec3 facing { -position[0] / r0, -position[1] / r0, -position[2] / r0 };   // speakers are aimed at the head

    Early out { { Spectrum (bins), Spectrum (bins) }, {} };
    std::vector<double> gain (bins);
    report.imageCount = 0;

    for (const auto& img : images)
    {
        const double tau = (img.distance - r0) / room::speedOfSound;
        // Images are sorted by distance, so the first past tailFull ends the loop. From tailStart
        // to tailFull the cosine fade hands over to the tail, whose sine ramp over that span
        // complements it in power.
        if (tau > tailFull)
            break;

        const double fade = tau <= tailStart ? 1.0 : std::cos (0.5 * pi * (tau - tailStart) / (tailFull - tailStart));
        const double amplitude = r0 / img.distance * fade;
        // 0 when the ray leaves along the speaker's axis, 0.5 at 90 degrees and 1 straight
        // backwards; it scales the rear-loss table.
        const double offAxis = 0.5 * (1.0 - std::clamp (dot (img.emission, facing), -1.0, 1.0));

        for (std::size_t k = 0; k < bins; ++k)
        {
            // Per-bin log amplitude: air over the whole path, directivity, and each surface's
            // reflection once per hit, then one exp.
            double logGain = img.distance * logAirPerMetre[k] + offAxis * logRearLoss[k];
            for (int s = 0; s < room::numSurfaces; ++s)
                if (img.hits[static_cast<std::size_t> (s)] != 0)
                    logGain += img.hits[static_cast<std::size_t> (s)] * logReflection[static_cast<std::size_t> (s)][k];
            gain[k] = amplitude * std::exp (logGain);
        }

        // The direct sound gets the blend of the neighbouring measurements; a reflection takes the
        // nearest measured direction (within about 5 degrees on the built-in set).
        const bool direct = &img == &images.front();
        std::array<Spectrum, 2> blended;
        std::array<double, 2> delay {};
        const std::array<Spectrum, 2>* hrtf = nullptr;

        if (direct)
        {
            const auto blend = hrirs.interpolate (speaker.azimuthDegrees, speaker.elevationDegrees);
            report.covered = blend.covered;
            blended = { earlyFft.forward (blend.aligned[0]), earlyFft.forward (blend.aligned[1]) };
            delay = blend.relativeDelay;
            hrtf = &blended;
        }
        else
        {
            const Vec3 from { img.position[0] / img.distance, img.position[1] / img.distance, img.position[2] / img.distance };
            const int m = hrirs.nearest (from);
            hrtf = &measuredSpectrum (m);
            delay = { hrirs.relativeDelay (m, 0), hrirs.relativeDelay (m, 1) };
        }

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto e = static_cast<std::size_t> (ear);
            // Arrival in samples: direct arrival plus this image's delay, plus the chosen HRIR's
            // own ear delay, less the onset already in aligned responses. Multiplying bin k by
            // exp(-2πik·samples/earlySize) shifts the response by that many samples, fractions
            // included, circularly within earlySize.
            const double samples = (directArrival + tau) * sampleRate + delay[e] - alignedOnset;
            const auto step = std::polar (1.0, -2.0 * pi * samples / earlySize);
            std::complex<double> phase { 1.0, 0.0 };
            const auto& h = (*hrtf)[e];
            auto& o = out.all[e];
            for (std::size_t k = 0; k < bins; ++k)
            {
                o[k] += gain[k] * h[k] * phase;
                phase *= step;
            }
        }

        // The direct sound is the first image, so out.all holds it alone at this point.
        if (direct)
            out.direct = out.all;
        ++report.imageCount;
    }
    return out;
}

Spectrum SpeakerRenderer::roomCorrection (const std::array<Spectrum, 2>& inRoom, const std::array<Spectrum, 2>& direct, RenderReport& report)
{
    // A calibrated room: each speaker gets its own low-frequency correction, as a monitor
    // controller's room EQ would apply. Its in-room gain (in-room over direct power, octave-smoothed
    // so that single modes stay) is brought to the mid-band value plus a gentle bass shelf (+3 dB
    // below 80 Hz, none above 400 Hz); above 500 Hz the correction fades out, above 1 kHz the room
    // is left as it is. Boosts are limited to +6 dB, since filling a null takes power a speaker
    // does not have.
    using namespace synthesis;
    const auto bins = inRoom[0].size();
    std::vector<double> roomPower (bins), directPower (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        roomPower[k] = 0.5 * (std::norm (inRoom[0][k]) + std::norm (inRoom[1][k]));
        directPower[k] = 0.5 * (std::norm (direct[0][k]) + std::norm (direct[1][k]));
    }
    roomPower = smoothOctaves (roomPower, fullSize, 1.0);
    directPower = smoothOctaves (directPower, fullSize, 1.0);

    // The mean in-room to direct power ratio over bins from 500 Hz to 2 kHz; the bass is brought
    // to this level.
    double midGain = 0.0;
    int midBins = 0;
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double f = binFrequency (static_cast<int> (k), fullSize);
        if (f >= 500.0 && f <= 2000.0)
        {
            midGain += roomPower[k] / directPower[k];
            ++midBins;
        }
    }
    midGain /= midBins;

    std::vector<double> magnitude (bins);
    for (std::size_t k = 0; k < bins; ++k)
    {
        const double f = std::max (binFrequency (static_cast<int> (k), fullSize), 1.0);
        // Log-interpolated shelf: 3 dB up to 80 Hz, 0 from 400 Hz, and 3·ln(2.5)/ln(5) ≈ 1.7 dB at
        // 160 Hz.
        const double shelfDb = f <= 80.0 ? 3.0 : f >= 400.0 ? 0.0 : 3.0 * std::log (400.0 / f) / std::log (400.0 / 80.0);
        // If the room holds 4 dB more than midGain predicts, this gives -4 dB plus the shelf,
        // clamped to -15 … +6 dB.
        const double wantedDb = std::clamp (10.0 * std::log10 (midGain * directPower[k] / roomPower[k]) + shelfDb, -15.0, 6.0);
        // The weight scales the dB value, fading the correction in log frequency from
        // calibrationFull to calibrationNone.
        const double weight = f <= calibrationFull ? 1.0 : f >= calibrationNone ? 0.0 : std::log (calibrationNone / f) / std::log (calibrationNone / calibrationFull);
        magnitude[k] = std::pow (10.0, weight * wantedDb / 20.0);
    }

    // Reported at 62.5 Hz and its octaves, each read at the nearest full-grid bin.
    for (std::size_t i = 0; i < report.correctionDb.size(); ++i)
    {
        const double f = 62.5 * std::pow (2.0, static_cast<double> (i));
        report.correctionDb[i] = 20.0 * std::log10 (magnitude[static_cast<std::size_t> (std::lround (f / binFrequency (1, fullSize)))]);
    }

    return minimumPhase (magnitude, fullFft);
}

std::array<Spectrum, 2> SpeakerRenderer::tail (const Vec3& position, const std::vector<room::ImageSource>& images, std::uint64_t seed, RenderReport& report)
{
    using namespace synthesis;
    const double fs = sampleRate;
    const double r0 = norm (position);
    const Vec3 facing { -position[0] / r0, -position[1] / r0, -position[2] / r0 };
    const auto rt = room::reverberationTimes();

    // Level of the late field per band: the image sources' energy in the fit window, referred back
    // to the time of the direct sound along the band's decay, so the tail continues the reflections
    // where it takes over from them.
    std::array<double, room::numBands> density {};
    // Images in the fit window are multiplied by exp(13.8·tau/RT), undoing their band's decay to
    // refer them to tau = 0. The division by window length below then gives energy per second at
    // the direct sound.
    for (const auto& img : images)
    {
        const double tau = (img.distance - r0) / room::speedOfSound;
        if (tau < tailFitStart || tau > tailFitEnd)
            continue;

        const double offAxis = 0.5 * (1.0 - std::clamp (dot (img.emission, facing), -1.0, 1.0));
        for (int b = 0; b < room::numBands; ++b)
        {
            const auto bb = static_cast<std::size_t> (b);
            double logGain = -ln10over20 * (img.distance * room::airAttenuationDbPerMetre()[bb] + offAxis * room::rearLossDb()[bb]);
            for (int s = 0; s < room::numSurfaces; ++s)
                logGain += img.hits[static_cast<std::size_t> (s)] * 0.5 * std::log (1.0 - room::absorption()[static_cast<std::size_t> (s)][bb]);

            const double energy = (r0 / img.distance) * (r0 / img.distance) * std::exp (2.0 * logGain);
            density[bb] += energy * std::exp (energyDecayPerRt * tau / rt[bb]);
        }
    }

    for (int b = 0; b < room::numBands; ++b)
    {
        const auto bb = static_cast<std::size_t> (b);
        density[bb] /= (tailFitEnd - tailFitStart);
        const double decay = energyDecayPerRt / rt[bb];
        // This is the integral of density·exp(-decay·t) from tailStart on: the tail's total energy
        // per band.
        report.tailLevelDb[bb] = 10.0 * std::log10 (density[bb] * std::exp (-decay * tailStart) / decay);
    }

    const auto bins = static_cast<std::size_t> (fullFft.numBins());
    std::array<Spectrum, 2> out { Spectrum (bins), Spectrum (bins) };
    Gaussian gaussian (seed);
    // Samples before this stay zero in the envelope and the signal.
    const auto first = static_cast<std::size_t> (std::ceil ((directArrival + tailStart) * fs));

    for (int b = 0; b < room::numBands; ++b)
    {
        const auto bb = static_cast<std::size_t> (b);
        // Drawn in a fixed order (band; common, left, right; sample), `length` values each, so a
        // seed always gives the same tail; changing that order or count changes every tail.
        std::array<std::vector<double>, 3> noise;   // common, left-only, right-only
        for (auto& sequence : noise)
        {
            sequence.resize (length);
            for (auto& v : sequence)
                v = gaussian();
        }

        // sqrt(c) of the common noise plus sqrt(1 - c) of each ear's own keeps unit variance with
        // interaural correlation c; c = 0.35 gives 0.59 and 0.81.
        const double common = std::sqrt (tailCoherence[bb]);
        const double own = std::sqrt (1.0 - tailCoherence[bb]);
        const double decay = energyDecayPerRt / rt[bb];

        std::vector<double> envelope (static_cast<std::size_t> (length), 0.0);
        for (std::size_t i = first; i < envelope.size(); ++i)
        {
            const double t = static_cast<double> (i) / fs - directArrival;
            const double x = std::clamp ((t - tailStart) / (tailFull - tailStart), 0.0, 1.0);
            // Dividing by fs makes per-sample energies sum to the per-second density; the sine
            // ramp fades the tail in.
            envelope[i] = std::sqrt (density[bb] * std::exp (-decay * t) / fs) * std::sin (0.5 * pi * x);
        }

        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> signal (static_cast<std::size_t> (fullSize), 0.0);
            for (std::size_t i = first; i < static_cast<std::size_t> (length); ++i)
                signal[i] = envelope[i] * (common * noise[0][i] + own * noise[static_cast<std::size_t> (1 + ear)][i]);

            // Each band's noise is broadband until its mask cuts it; with power-complementary
            // masks the summed bands have no dips or bumps at the crossovers.
            const auto spectrum = fullFft.forward (signal);
            auto& o = out[static_cast<std::size_t> (ear)];
            const auto& mask = bandMasks[bb];
            for (std::size_t k = 0; k < bins; ++k)
                o[k] += mask[k] * spectrum[k];
        }
    }
    return out;
}

EarSignals SpeakerRenderer::render (const SpeakerDirection& speaker, std::uint64_t seed, RenderReport& report)
{
    using namespace synthesis;
    const Vec3 position = room::speakerPosition (speaker.azimuthDegrees, speaker.elevationDegrees);
    const double r0 = norm (position);
    report.speakerDistance = r0;

    // Images out to the end of the tail fit window, the farthest any part needs.
    const auto images = room::imageSources (position, r0 + room::speedOfSound * tailFitEnd);
    const auto early = earlyPart (speaker, position, images, report);
    const auto late = tail (position, images, seed, report);

    const auto bins = static_cast<std::size_t> (fullFft.numBins());
    std::array<Spectrum, 2> inRoom, direct;

    // Early spectra go through the time domain from the early FFT size to the full one, so they
    // can be added bin by bin to the tail.
    for (std::size_t e = 0; e < 2; ++e)
    {
        // Direct sound and reflections went through measured responses and need the diffuse-field
        // equaliser; the tail was made as an already equalised diffuse field.
        const auto earlyFull = fullFft.forward (earlyFft.inverse (early.all[e]));
        const auto directFull = fullFft.forward (earlyFft.inverse (early.direct[e]));
        inRoom[e].resize (bins);
        direct[e].resize (bins);
        for (std::size_t k = 0; k < bins; ++k)
        {
            inRoom[e][k] = equaliser.filter()[k] * earlyFull[k] + equaliser.target()[k] * late[e][k];
            direct[e][k] = equaliser.filter()[k] * directFull[k];
        }
    }

    // One correction from both ears' power, applied alike to each ear, so interaural differences
    // are kept.
    const auto correction = roomCorrection (inRoom, direct, report);
    const double lfeGain = std::pow (10.0, lfeGainDb / 20.0);
    EarSignals ears44k;

    for (std::size_t e = 0; e < 2; ++e)
    {
        Spectrum out (bins);
        for (std::size_t k = 0; k < bins; ++k)
        {
            out[k] = correction[k] * inRoom[e][k];
            if (speaker.lowFrequencyOnly)
                out[k] *= lfeGain * butterworth (binFrequency (static_cast<int> (k), fullSize), lfeCutoff, lfeOrder, false);
        }

        ears44k[e] = fullFft.inverse (out);
        // Every rendering leaves here exactly `length` frames long.
        ears44k[e].resize (static_cast<std::size_t> (length));
    }

    return ears44k;
}

} // namespace quorvane::generator
