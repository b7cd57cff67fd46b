#pragma once

#include "engine/generator/Fft.h"

#include <vector>

namespace quorvane::generator
{

/** Where a response begins, in samples: the first crossing of a tenth (−20 dB) of its peak, found
    on an 8× band-limited upsampling. It need not be the true arrival, only smooth across
    directions: it is taken out to blend neighbouring responses and put back afterwards. One
    instance serves responses of one length (or shorter), on one thread at a time. */
class OnsetEstimator
{
public:
    explicit OnsetEstimator (int length);

    double operator() (const std::vector<double>& response);

private:
    Fft padFft, upFft;
};

} // namespace quorvane::generator
