/*
 * Finds where a response begins: its spectrum on a padded transform is zero-extended to a
 * transform eight times longer, giving an 8× band-limited upsampling, and the first sample
 * reaching a tenth of the peak magnitude is found. The crossing is interpolated linearly and
 * divided back to input samples.
 */
#include "engine/generator/Onset.h"

#include <algorithm>
#include <cmath>

namespace quorvane::generator
{

OnsetEstimator::OnsetEstimator (int length)
    : padFft (transformSizeFor (length)), upFft (8 * transformSizeFor (length))
{
}

double OnsetEstimator::operator() (const std::vector<double>& response)
{
    const auto spectrum = padFft.forward (response);
    Spectrum wide (static_cast<std::size_t> (upFft.numBins()), { 0.0, 0.0 });
    // Copying all but the last bin leaves the upper seven eighths of the wide spectrum at zero.
    std::copy (spectrum.begin(), spectrum.end() - 1, wide.begin());   // the old Nyquist bin is dropped

    const auto up = upFft.inverse (wide);
    const double factor = static_cast<double> (upFft.size()) / padFft.size();

    double peak = 0.0;
    for (double v : up)
        peak = std::max (peak, std::abs (v));

    const double threshold = 0.1 * peak;
    for (std::size_t i = 1; i < up.size(); ++i)
    {
        if (std::abs (up[i]) >= threshold)
        {
            const double a = std::abs (up[i - 1]);
            const double b = std::abs (up[i]);
            // For example a = 0.05, b = 0.15 and a threshold of 0.1 give frac 0.5.
            const double frac = b > a ? (threshold - a) / (b - a) : 0.0;
            // With factor 8, upsampled position 100.5 is input sample 12.5625.
            return (static_cast<double> (i - 1) + std::clamp (frac, 0.0, 1.0)) / factor;
        }
    }
    return 0.0;
}

} // namespace quorvane::generator
