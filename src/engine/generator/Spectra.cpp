/*
 * Frequency-domain helpers that the generator's spectra are built from, all at the synthesis rate.
 * binFrequency maps a transform bin to hertz, and the other three work on those bins: butterworth
 * evaluates an analog filter at a frequency, smoothOctaves averages a power spectrum over
 * fractional-octave bands, and minimumPhase turns a magnitude into a complex spectrum through the
 * caller's Fft.
 */
#include "engine/generator/Spectra.h"

#include "engine/generator/Synthesis.h"

#include <algorithm>
#include <cmath>

namespace quorvane::generator
{
namespace
{
constexpr double pi = 3.14159265358979323846;
}

// The product is taken in double because sampleRate is double, so there is no integer division;
// for example, bin 1 of 4096 points is 44100 / 4096 ≈ 10.77 Hz.
double binFrequency (int k, int fftSize) { return k * synthesis::sampleRate / fftSize; }

std::complex<double> butterworth (double frequency, double fc, int order, bool highPass)
{
    const std::complex<double> s { 0.0, frequency / fc };
    // The high-pass form needs 1 / s, which does not exist at DC, so DC returns zero gain
    // directly.
    if (highPass && frequency == 0.0)
        return { 0.0, 0.0 };

    const std::complex<double> x = highPass ? 1.0 / s : s;
    std::complex<double> h { 1.0, 0.0 };
    for (int k = 0; k < order; ++k)
    {
        // The poles lie evenly on the left half of the unit circle; for order 2 they sit at angles
        // 3π/4 and 5π/4. Each factor −pole / (x − pole) equals 1 at x = 0, which gives a low-pass
        // unity gain at DC. The high-pass form reaches unity gain at high frequency through the 1
        // / s substitution.
        const auto pole = std::polar (1.0, pi * (2.0 * k + order + 1.0) / (2.0 * order));
        h *= -pole / (x - pole);
    }
    return h;
}

std::vector<double> smoothOctaves (const std::vector<double>& power, int fftSize, double octaves)
{
    const auto n = power.size();
    std::vector<double> prefix (n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        prefix[k + 1] = prefix[k] + power[k];

    std::vector<double> smoothed (n);
    const double half = std::pow (2.0, octaves / 2.0);
    for (std::size_t k = 0; k < n; ++k)
    {
        const double f = binFrequency (static_cast<int> (k), fftSize);
        // Band edges in bins are k / half and k·half. For example, with octaves = 1/3, half =
        // 2^(1/6) ≈ 1.122, so bin 100 averages bins 89 through 113.
        auto lo = static_cast<std::size_t> (std::max (0.0, std::floor (f / half / binFrequency (1, fftSize))));
        auto hi = static_cast<std::size_t> (std::ceil (f * half / binFrequency (1, fftSize)));
        // The band always covers at least the bin and both of its neighbours, and it is clipped to
        // the last bin; bin 0 averages bins 0 and 1.
        lo = std::min (lo, k > 0 ? k - 1 : 0);
        hi = std::min (std::max (hi, k + 1), n - 1);
        // The prefix sums make each band's mean cost one subtraction, whatever the band's width.
        smoothed[k] = (prefix[hi + 1] - prefix[lo]) / static_cast<double> (hi + 1 - lo);
    }
    return smoothed;
}

Spectrum minimumPhase (const std::vector<double>& magnitude, Fft& fft)
{
    Spectrum logMagnitude (magnitude.size());
    // Each magnitude must be positive for its log to be finite.
    for (std::size_t k = 0; k < magnitude.size(); ++k)
        logMagnitude[k] = { std::log (magnitude[k]), 0.0 };

    auto cepstrum = fft.inverse (logMagnitude);
    const auto n = cepstrum.size();
    // This folds the real cepstrum: bins 0 and n/2 are kept, the causal half is doubled and the
    // anticausal half is zeroed. The exponential of the forward transform then has the original
    // magnitude with minimum phase.
    for (std::size_t i = 1; i < n / 2; ++i)
        cepstrum[i] *= 2.0;
    for (std::size_t i = n / 2 + 1; i < n; ++i)
        cepstrum[i] = 0.0;

    auto result = fft.forward (cepstrum);
    for (auto& c : result)
        c = std::exp (c);
    return result;
}

} // namespace quorvane::generator
