/*
 * Reads a SOFA set of head-related impulse responses and blends them for any direction. The
 * constructor converts each measurement to a right-positive azimuth and estimates each ear's
 * onset. It stores an onset-aligned copy of each response, groups the measurements into elevation
 * rings sorted by azimuth, and gives each a solid-angle weight. interpolate blends linearly within
 * and between the two nearest rings, summing the aligned responses and the onset delays relative
 * to the front direction separately. diffuseFieldPower averages the raw power spectra using the
 * same weights.
 */
#include "Hrir.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace irgen
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double degrees = pi / 180.0;

// Threshold-based onset on an 8x band-limited upsampling: the first crossing of -20 dB below the
// response's own peak. The estimate need not be "the" arrival time, only smooth across directions:
// it is removed for blending and put back unchanged afterwards.
double estimateOnset (const std::vector<double>& ir, RealFft& padFft, RealFft& upFft)
{
    // padFft is twice the response length and upFft sixteen times it, so the zero-extended
    // spectrum yields an 8x upsampled copy: a 256-sample response pads to 512 and upsamples to
    // 4096.
    const auto spectrum = padFft.forward (ir);
    Spectrum wide (static_cast<std::size_t> (upFft.numBins()), { 0.0, 0.0 });
    std::copy (spectrum.begin(), spectrum.end() - 1, wide.begin());  // drop the old Nyquist bin

    const auto up = upFft.inverse (wide);
    const double factor = static_cast<double> (upFft.size()) / padFft.size();

    double peak = 0.0;
    for (double v : up)
        peak = std::max (peak, std::abs (v));

    // 0.1 of the peak amplitude is the -20 dB threshold. The crossing is interpolated between the
    // two samples around it and then divided by the factor. With the peak at 1, up[40] at 0.05 and
    // up[41] at 0.15, frac is 0.5 and the onset is 40.5 / 8 = 5.0625 samples. An all-silent
    // response returns 0.
    const double threshold = 0.1 * peak;
    for (std::size_t i = 1; i < up.size(); ++i)
    {
        if (std::abs (up[i]) >= threshold)
        {
            const double a = std::abs (up[i - 1]);
            const double b = std::abs (up[i]);
            const double frac = b > a ? (threshold - a) / (b - a) : 0.0;
            return (static_cast<double> (i - 1) + std::clamp (frac, 0.0, 1.0)) / factor;
        }
    }
    return 0.0;
}

// Advances `ir` by `shift` samples (fractional) with a linear phase term on a zero-padded transform.
std::vector<double> advance (const std::vector<double>& ir, double shift, RealFft& padFft)
{
    auto spectrum = padFft.forward (ir);
    const double n = padFft.size();
    // Multiplying bin k by exp(i 2 pi k shift / n) moves the signal earlier by `shift` samples,
    // circularly on the padded buffer; a negative shift delays it. Because the buffer is twice the
    // response length, anything moved by less than that length lands in the half that resize
    // discards rather than on the kept samples.
    for (std::size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= std::polar (1.0, 2.0 * pi * static_cast<double> (k) * shift / n);

    // The Nyquist bin of a real signal must stay real.
    spectrum.back() = { spectrum.back().real() * std::cos (pi * shift), 0.0 };

    auto shifted = padFft.inverse (spectrum);
    shifted.resize (ir.size());
    return shifted;
}

struct SofaDeleter
{
    // Lets unique_ptr call mysofa_free on every exit from the constructor, including the throws
    // after loading.
    void operator() (MYSOFA_HRTF* h) const { mysofa_free (h); }
};
} // namespace

Vec3 directionVector (double azimuthRightDegrees, double elevationDegrees)
{
    // x points ahead, y to the right and z up: azimuth 90 at elevation 0 gives (0, 1, 0).
    const double az = azimuthRightDegrees * degrees;
    const double el = elevationDegrees * degrees;
    return { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
}

HrirSet::HrirSet (const std::string& sofaPath)
{
    int err = 0;
    std::unique_ptr<MYSOFA_HRTF, SofaDeleter> sofa (mysofa_load (sofaPath.c_str(), &err));

    if (sofa == nullptr || err != MYSOFA_OK)
        throw std::runtime_error ("cannot read SOFA file " + sofaPath + " (libmysofa error " + std::to_string (err) + ")");

    if (mysofa_check (sofa.get()) != MYSOFA_OK)
        throw std::runtime_error (sofaPath + " is not a valid SimpleFreeFieldHRIR file");

    if (sofa->R != 2 || sofa->DataSamplingRate.elements < 1 || sofa->DataSamplingRate.values[0] != sampleRate)
        throw std::runtime_error (sofaPath + ": expected two receivers at 44.1 kHz");

    // SOFA's y axis points to the listener's LEFT; receiver 0 must be the left ear or every
    // response would come out mirrored.
    if (sofa->ReceiverPosition.elements < 6 || !(sofa->ReceiverPosition.values[1] > 0.0f && sofa->ReceiverPosition.values[4] < 0.0f))
        throw std::runtime_error (sofaPath + ": receiver 0 is not the left ear");

    mysofa_tospherical (sofa.get());   // no-op for files stored in spherical coordinates

    irLength = static_cast<int> (sofa->N);
    RealFft padFft (2 * irLength);
    RealFft upFft (16 * irLength);

    measurements.resize (sofa->M);
    for (unsigned m = 0; m < sofa->M; ++m)
    {
        auto& meas = measurements[m];
        const double sofaAzimuth = sofa->SourcePosition.values[3 * m];      // counter-clockwise: positive to the left
        meas.elevation = sofa->SourcePosition.values[3 * m + 1];
        // This flips the sense of rotation: SOFA 90 (left) becomes 270, SOFA 0 stays 0, and SOFA
        // 350 becomes 10.
        meas.azimuthRight = std::fmod (720.0 - sofaAzimuth, 360.0);
        meas.direction = directionVector (meas.azimuthRight, meas.elevation);

        for (int ear = 0; ear < 2; ++ear)
        {
            // DataIR stores each measurement's two receivers back to back, N samples each, so
            // measurement m, ear e starts at (2m + e) N.
            const float* data = sofa->DataIR.values + (m * 2 + static_cast<unsigned> (ear)) * sofa->N;
            auto& ir = meas.raw[static_cast<std::size_t> (ear)];
            ir.assign (data, data + sofa->N);
            meas.onset[static_cast<std::size_t> (ear)] = estimateOnset (ir, padFft, upFft);
            // Advancing by the onset minus alignedOnset puts every aligned response's onset at
            // alignedOnset, so blending does not smear arrivals. The onset itself is kept so that
            // the delay can be rebuilt.
            meas.aligned[static_cast<std::size_t> (ear)] = advance (ir, meas.onset[static_cast<std::size_t> (ear)] - alignedOnset, padFft);
        }
    }

    // Elevations are keyed in hundredths of a degree, so values that round to the same hundredth
    // share a ring. The map yields the rings in ascending elevation.
    std::map<long, std::vector<int>> byElevation;
    for (int m = 0; m < numMeasurements(); ++m)
        byElevation[std::lround (measurements[static_cast<std::size_t> (m)].elevation * 100.0)].push_back (m);

    for (auto& [key, members] : byElevation)
    {
        std::sort (members.begin(), members.end(), [this] (int a, int b)
                   { return measurements[static_cast<std::size_t> (a)].azimuthRight < measurements[static_cast<std::size_t> (b)].azimuthRight; });
        rings.push_back ({ static_cast<double> (key) / 100.0, members });
    }

    // Each ring stands for the band of the sphere half way to its neighbours; its members share that
    // band's solid angle equally (the rings near the pole hold fewer points).
    for (std::size_t r = 0; r < rings.size(); ++r)
    {
        const double el = rings[r].elevation;
        // With neighbours at -10 and 10, the ring at 0 covers -5 to 5, a band of 2 pi (sin 5 deg -
        // sin -5 deg) ≈ 1.095 steradians shared among its members. The lowest ring reaches as far
        // below itself as half the gap above, cut at -90, and the highest reaches half the gap
        // below it upwards, capped at 90.
        const double lo = r == 0 ? el - 0.5 * (rings[1].elevation - el) : 0.5 * (rings[r - 1].elevation + el);
        const double hi = r + 1 == rings.size() ? std::min (90.0, el + 0.5 * (el - rings[r - 1].elevation))
                                                 : 0.5 * (el + rings[r + 1].elevation);
        const double band = 2.0 * pi * (std::sin (hi * degrees) - std::sin (std::max (-90.0, lo) * degrees));
        for (int m : rings[r].byAzimuth)
            measurements[static_cast<std::size_t> (m)].weight = band / static_cast<double> (rings[r].byAzimuth.size());
    }

    // frontOnset is the mean of both ears' onsets at the measurement nearest straight ahead, and
    // the blended delays are taken relative to it.
    const int front = nearest ({ 1.0, 0.0, 0.0 });
    frontOnset = 0.5 * (measurements[static_cast<std::size_t> (front)].onset[0] + measurements[static_cast<std::size_t> (front)].onset[1]);
}

int HrirSet::nearest (const Vec3& d) const
{
    // Picks the direction with the largest dot product with d. A later measurement replaces the
    // best only when it is larger by more than 1e-12, so ties keep the lower index. With no
    // measurements the result is 0.
    int best = 0;
    double bestDot = -2.0;
    for (int m = 0; m < numMeasurements(); ++m)
    {
        const auto& v = measurements[static_cast<std::size_t> (m)].direction;
        const double dot = v.x * d.x + v.y * d.y + v.z * d.z;
        if (dot > bestDot + 1e-12)
        {
            bestDot = dot;
            best = m;
        }
    }
    return best;
}

void HrirSet::addRingWeights (const Ring& ring, double weight, std::array<double, 2>& delay,
                              std::array<std::vector<double>, 2>& out, double azimuthRight) const
{
    const auto& members = ring.byAzimuth;
    auto add = [&] (int m, double w)
    {
        // For each ear, the weighted aligned response is added to `out` and the weighted onset,
        // relative to frontOnset, is added to `delay`.
        if (w == 0.0)
            return;
        const auto& meas = measurements[static_cast<std::size_t> (m)];
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto e = static_cast<std::size_t> (ear);
            for (int i = 0; i < irLength; ++i)
                out[e][static_cast<std::size_t> (i)] += w * meas.aligned[e][static_cast<std::size_t> (i)];
            delay[e] += w * (meas.onset[e] - frontOnset);
        }
    };

    // A ring with one member takes the whole weight, whatever the azimuth.
    if (members.size() == 1)
    {
        add (members.front(), weight);
        return;
    }

    // Find the neighbours on either side of the azimuth, wrapping round 360 degrees.
    std::size_t upper = 0;
    // upper becomes the first member above the target azimuth, and lower the one before it,
    // wrapping. With members every 30 degrees and a target of 45, lower is 30, upper is 60 and t
    // is 0.5. For 350, upper wraps to 0, which is lifted to 360, so t = 20 / 30. A target exactly
    // on a member gives t = 0.
    while (upper < members.size() && measurements[static_cast<std::size_t> (members[upper])].azimuthRight <= azimuthRight)
        ++upper;
    const std::size_t lower = (upper + members.size() - 1) % members.size();
    upper %= members.size();

    const double azLo = measurements[static_cast<std::size_t> (members[lower])].azimuthRight;
    double azHi = measurements[static_cast<std::size_t> (members[upper])].azimuthRight;
    double az = azimuthRight;
    if (azHi <= azLo)
        azHi += 360.0;
    if (az < azLo)
        az += 360.0;

    const double t = (az - azLo) / (azHi - azLo);
    add (members[lower], weight * (1.0 - t));
    add (members[upper], weight * t);
}

HrirSet::Blend HrirSet::interpolate (double azimuthRightDegrees, double elevationDegrees) const
{
    Blend blend;
    for (auto& ir : blend.aligned)
        ir.assign (static_cast<std::size_t> (irLength), 0.0);

    // The double fmod maps any azimuth into [0, 360): -30 becomes 330. Elevation is clamped to the
    // measured range.
    const double az = std::fmod (std::fmod (azimuthRightDegrees, 360.0) + 360.0, 360.0);
    const double el = std::clamp (elevationDegrees, rings.front().elevation, rings.back().elevation);

    std::size_t upper = 0;
    // upper stops at the first ring at or above el, or at the last ring.
    while (upper + 1 < rings.size() && rings[upper].elevation < el)
        ++upper;

    // At the lowest ring, or exactly on a ring's elevation, that ring alone takes weight 1.
    if (upper == 0 || rings[upper].elevation == el)
    {
        addRingWeights (rings[upper], 1.0, blend.relativeDelay, blend.aligned, az);
        return blend;
    }

    const auto& lo = rings[upper - 1];
    const auto& hi = rings[upper];
    // Rings at 0 and 10 with el 4 give t = 0.4, so the lower ring weighs 0.6 and the upper 0.4.
    // All weights sum to 1, so the delays come out as a weighted mean.
    const double t = (el - lo.elevation) / (hi.elevation - lo.elevation);
    addRingWeights (lo, 1.0 - t, blend.relativeDelay, blend.aligned, az);
    addRingWeights (hi, t, blend.relativeDelay, blend.aligned, az);
    return blend;
}

std::vector<double> HrirSet::diffuseFieldPower (int fftSize) const
{
    RealFft fft (fftSize);
    std::vector<double> power (static_cast<std::size_t> (fft.numBins()), 0.0);
    double totalWeight = 0.0;

    // Each ear adds its measurement's weight to totalWeight, so the result is the weighted mean of
    // |H|^2 over all measurements and both ears. Responses are zero-padded or cut to fftSize, and
    // the result has fftSize / 2 + 1 bins.
    for (const auto& meas : measurements)
    {
        for (const auto& ir : meas.raw)
        {
            const auto spectrum = fft.forward (ir);
            for (std::size_t k = 0; k < power.size(); ++k)
                power[k] += meas.weight * std::norm (spectrum[k]);
            totalWeight += meas.weight;
        }
    }

    for (auto& p : power)
        p /= totalWeight;
    return power;
}

} // namespace irgen
