/*
 * Computes, for each ear, the 1/f-weighted power of the left and right speakers' responses added
 * as complex spectra (coherent noise) and of their powers added (independent noise), in dB. Both
 * speakers' responses at an ear share one zero-padded transform, and bins outside pinkLow to
 * pinkHigh do not count.
 */
#include "engine/generator/Loudness.h"

#include "engine/generator/Fft.h"
#include "engine/generator/Synthesis.h"

#include <algorithm>
#include <cmath>

namespace quorvane::generator
{

StereoLoudness stereoLoudness (const EarSignals& left, const EarSignals& right, double sampleRate)
{
    std::size_t longest = 0;
    for (const auto* pair : { &left, &right })
        for (const auto& ear : *pair)
            longest = std::max (longest, ear.size());

    // The smallest power of two that is at least twice the longest response: 300 samples give
    // 1024.
    int n = 2;
    while (static_cast<std::size_t> (n) < 2 * longest)
        n *= 2;

    Fft fft (n);
    StereoLoudness result;

    for (std::size_t ear = 0; ear < 2; ++ear)
    {
        const auto fromLeft = fft.forward (left[ear]);
        const auto fromRight = fft.forward (right[ear]);

        double weightSum = 0.0, coherent = 0.0, incoherent = 0.0;
        // Starts at 1, skipping DC; 1/f weights make the sum that of pink noise.
        for (int k = 1; k < fft.numBins(); ++k)
        {
            const double f = k * sampleRate / n;
            if (f < synthesis::pinkLow || f > synthesis::pinkHigh)
                continue;
            const double w = 1.0 / f;
            const auto kk = static_cast<std::size_t> (k);
            weightSum += w;
            coherent += w * std::norm (fromLeft[kk] + fromRight[kk]);
            incoherent += w * (std::norm (fromLeft[kk]) + std::norm (fromRight[kk]));
        }
        // Dividing by the weight sum puts a unit response from one input at 0 dB, so unit
        // responses from both inputs give about 6 dB coherent and 3 dB incoherent.
        result.coherentDb[ear] = 10.0 * std::log10 (coherent / weightSum);
        result.incoherentDb[ear] = 10.0 * std::log10 (incoherent / weightSum);
    }
    return result;
}

} // namespace quorvane::generator
