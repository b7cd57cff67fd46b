#pragma once

#include "engine/generator/Fft.h"

#include <complex>
#include <vector>

namespace quorvane::generator
{

/** Frequency of bin `k` of a transform of `fftSize` points at the synthesis rate. */
double binFrequency (int k, int fftSize);

/** Analog Butterworth prototype of `order` at cutoff `fc`, evaluated at `frequency`: a causal,
    minimum-phase response, which is what a real crossover or monitor roll-off does. */
std::complex<double> butterworth (double frequency, double fc, int order, bool highPass);

/** Mean of `power` (bins of a transform of `fftSize` points) over a band `octaves` wide around each
    bin, at least the bin and its neighbours. */
std::vector<double> smoothOctaves (const std::vector<double>& power, int fftSize, double octaves);

/** Minimum-phase spectrum with the given magnitude (folded real cepstrum) on `fft`'s bins. */
Spectrum minimumPhase (const std::vector<double>& magnitude, Fft& fft);

} // namespace quorvane::generator
