#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace quorvane::generator
{

/** Two ears' signals. */
using EarSignals = std::array<std::vector<double>, 2>;

/** Converts a pair from `fromRate` to `toRate` with libsoxr (very high quality, linear phase, one
    thread, so every run rounds alike): at most `frames` frames, fewer if the input makes fewer. */
EarSignals resample (const EarSignals& ears, double fromRate, double toRate, std::size_t frames);

/** Converts many short pairs of one length (a set's measurements) with one converter: they are
    laid end to end with silence between, each at an offset that maps to a whole sample at the new
    rate, which is as exact as converting each alone and far cheaper. Each result is
    ceil (length · toRate / fromRate) frames long. */
std::vector<EarSignals> resampleMany (const std::vector<EarSignals>& pairs, double fromRate, double toRate);

} // namespace quorvane::generator
