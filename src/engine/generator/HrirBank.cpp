#include "engine/generator/HrirBank.h"

#include "engine/generator/Fft.h"
#include "engine/generator/Onset.h"
#include "engine/generator/Resampling.h"
#include "engine/generator/Synthesis.h"

#include <algorithm>
#include <cmath>

namespace quorvane::generator
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Advances `ir` by `shift` samples (fractional) with a linear phase term on a zero-padded transform.
std::vector<double> advance (const std::vector<double>& ir, double shift, Fft& padFft)
{
    auto spectrum = padFft.forward (ir);
    const double n = padFft.size();
    for (std::size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= std::polar (1.0, 2.0 * pi * static_cast<double> (k) * shift / n);

    // The Nyquist bin of a real signal must stay real.
    spectrum.back() = { spectrum.back().real() * std::cos (pi * shift), 0.0 };

    auto shifted = padFft.inverse (spectrum);
    shifted.resize (ir.size());
    return shifted;
}
} // namespace

HrirBank::HrirBank (const HrtfSet& set)
    : grid (set.getGrid())
{
    const auto& source = set.getMeasurements();
    measurements.resize (source.size());

    std::vector<EarSignals> converted;
    for (const auto& m : source)
        converted.push_back ({ std::vector<double> (m.ears[0].begin(), m.ears[0].end()),
                               std::vector<double> (m.ears[1].begin(), m.ears[1].end()) });

    const bool atSynthesisRate = set.getSampleRate() == synthesis::sampleRate;
    if (! atSynthesisRate)
        converted = resampleMany (converted, set.getSampleRate(), synthesis::sampleRate);

    // Long measurements (reverberant or padded) are faded out and cut: the direct sound and early
    // reflections are placed on a transform that must hold them.
    irLength = static_cast<int> (converted.front()[0].size());
    const bool cut = irLength > synthesis::maximumHrirLength;
    if (cut)
    {
        irLength = synthesis::maximumHrirLength;
        for (auto& pair : converted)
            for (auto& ir : pair)
            {
                ir.resize (static_cast<std::size_t> (irLength));
                for (int i = 0; i < synthesis::hrirFadeLength; ++i)
                    ir[static_cast<std::size_t> (irLength - 1 - i)] *= 0.5 - 0.5 * std::cos (pi * (i + 0.5) / synthesis::hrirFadeLength);
            }
    }

    Fft padFft (transformSizeFor (irLength));
    OnsetEstimator onsetOf (irLength);

    for (std::size_t m = 0; m < measurements.size(); ++m)
    {
        auto& meas = measurements[m];
        meas.raw = std::move (converted[m]);
        meas.solidAngle = source[m].solidAngle;
        for (std::size_t ear = 0; ear < 2; ++ear)
        {
            // The set's own onsets are measured the same way; at its own rate and length they hold.
            meas.onset[ear] = atSynthesisRate && ! cut ? source[m].onset[ear] : onsetOf (meas.raw[ear]);
            meas.aligned[ear] = advance (meas.raw[ear], meas.onset[ear] - synthesis::alignedOnset, padFft);
        }
    }

    const auto& front = measurements[static_cast<std::size_t> (nearest ({ 1.0, 0.0, 0.0 }))];
    frontOnset = 0.5 * (front.onset[0] + front.onset[1]);
}

HrirBank::Blend HrirBank::interpolate (double azimuth, double elevation) const
{
    Blend blend;
    for (auto& ir : blend.aligned)
        ir.assign (static_cast<std::size_t> (irLength), 0.0);

    blend.covered = grid.covers (directionOf (azimuth, elevation));
    for (const auto& w : grid.blend (azimuth, elevation))
    {
        const auto& meas = measurements[static_cast<std::size_t> (w.index)];
        for (std::size_t ear = 0; ear < 2; ++ear)
        {
            for (std::size_t i = 0; i < static_cast<std::size_t> (irLength); ++i)
                blend.aligned[ear][i] += w.weight * meas.aligned[ear][i];
            blend.relativeDelay[ear] += w.weight * (meas.onset[ear] - frontOnset);
        }
    }
    return blend;
}

std::vector<double> HrirBank::diffuseFieldPower (int fftSize) const
{
    // Each measurement on the long transform itself, although summing autocorrelations from short
    // ones would be several times cheaper (0.25 s less for 2354 directions): that rounds
    // differently, and the built-in responses would no longer come out the same to the bit.
    Fft fft (fftSize);
    std::vector<double> power (static_cast<std::size_t> (fft.numBins()), 0.0);
    double totalWeight = 0.0;

    for (const auto& meas : measurements)
    {
        for (const auto& ir : meas.raw)
        {
            const auto spectrum = fft.forward (ir);
            for (std::size_t k = 0; k < power.size(); ++k)
                power[k] += meas.solidAngle * std::norm (spectrum[k]);
            totalWeight += meas.solidAngle;
        }
    }

    for (auto& p : power)
        p /= totalWeight;
    return power;
}

} // namespace quorvane::generator
