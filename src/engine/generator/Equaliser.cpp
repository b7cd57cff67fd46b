#include "engine/generator/Equaliser.h"

#include "engine/generator/Spectra.h"
#include "engine/generator/Synthesis.h"

#include <algorithm>
#include <cmath>

namespace quorvane::generator
{

Equaliser::Equaliser (const HrirBank& hrirs)
{
    constexpr int n = synthesis::fullSize;
    Fft fft (n);

    const auto power = smoothOctaves (hrirs.diffuseFieldPower (n), n, 1.0 / 3.0);

    double plateau = 0.0;
    int plateauBins = 0;
    for (int k = 0; k < fft.numBins(); ++k)
        if (binFrequency (k, n) >= 150.0 && binFrequency (k, n) <= 500.0)
        {
            plateau += power[static_cast<std::size_t> (k)];
            ++plateauBins;
        }
    plateau /= plateauBins;

    // Below about 150 Hz the head is acoustically transparent and the measured roll-off is the
    // measurement loudspeaker's, so restoring it is right; but the set holds little energy at the
    // band edges, and an unlimited inverse would turn that into a huge boost. Cap it 18 dB above
    // the low-mid plateau.
    const double cap = std::pow (10.0, 18.0 / 20.0) / std::sqrt (plateau);

    targetResponse.resize (static_cast<std::size_t> (fft.numBins()));
    std::vector<double> wantedPower (static_cast<std::size_t> (fft.numBins()));
    for (int k = 0; k < fft.numBins(); ++k)
    {
        const double f = binFrequency (k, n);
        const auto kk = static_cast<std::size_t> (k);
        targetResponse[kk] = butterworth (f, 25.0, 2, true) * butterworth (f, 18000.0, 4, false);
        const double wanted = std::min (std::abs (targetResponse[kk]) / std::sqrt (power[kk]), cap);
        wantedPower[kk] = std::max (wanted * wanted, 1e-12 * cap * cap);
    }

    // Soften the corners that the cap leaves before deriving the phase.
    const auto smoothedPower = smoothOctaves (wantedPower, n, 1.0 / 6.0);
    std::vector<double> magnitude (smoothedPower.size());
    for (std::size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = std::sqrt (smoothedPower[k]);

    eq = minimumPhase (magnitude, fft);

    residual.resize (magnitude.size());
    for (std::size_t k = 0; k < magnitude.size(); ++k)
    {
        const double t = std::norm (targetResponse[k]);
        residual[k] = t > 0.0 ? 10.0 * std::log10 (std::norm (eq[k]) * power[k] / t) : 0.0;
    }
}

double Equaliser::residualDb (double frequency) const
{
    const auto k = static_cast<std::size_t> (std::lround (frequency / binFrequency (1, synthesis::fullSize)));
    return residual.at (std::min (k, residual.size() - 1));
}

} // namespace quorvane::generator
