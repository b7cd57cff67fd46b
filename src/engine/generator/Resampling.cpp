/*
 * Converts two-ear responses between sample rates with libsoxr's one-shot call on interleaved
 * stereo. resample converts one pair; resampleMany either converts each pair alone or, when both
 * rates are whole numbers with a short period, lays all pairs end to end with silence between them
 * at offsets that are whole samples at both rates, converts them in one call, and cuts each result
 * out at its offset in the output.
 */
#include "engine/generator/Resampling.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace quorvane::generator
{
namespace
{
// Silence between measurements laid end to end: longer than the converter's filter rings.
constexpr std::size_t separation = 512;

// Beyond this many input samples between whole-sample offsets, measurements are converted alone.
constexpr long long longestPeriod = 1 << 16;

std::vector<double> convert (const std::vector<double>& interleaved, std::size_t inFrames, double fromRate, double toRate, std::size_t& made)
{
    // Room for everything the converter makes from the input: asked for fewer frames,
    // soxr_oneshot stops early instead of filling the buffer.
    const auto capacity = static_cast<std::size_t> (std::ceil (static_cast<double> (inFrames) * toRate / fromRate)) + 64;
    std::vector<double> out (2 * capacity);
    const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const auto quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    // A single thread.
    const auto runtime = soxr_runtime_spec (1);
    std::size_t used = 0;

    // soxr_oneshot returns a null error on success and a message otherwise.
    if (const auto error = soxr_oneshot (fromRate, toRate, 2, interleaved.data(), inFrames, &used,
                                         out.data(), capacity, &made, &io, &quality, &runtime))
        throw std::runtime_error (std::string ("libsoxr: ") + error);
    return out;
}
} // namespace

EarSignals resample (const EarSignals& ears, double fromRate, double toRate, std::size_t frames)
{
    // The shorter ear bounds the frames converted.
    const std::size_t inFrames = std::min (ears[0].size(), ears[1].size());
    std::vector<double> interleaved (2 * inFrames);
    for (std::size_t i = 0; i < inFrames; ++i)
    {
        interleaved[2 * i] = ears[0][i];
        interleaved[2 * i + 1] = ears[1][i];
    }

    std::size_t made = 0;
    const auto out = convert (interleaved, inFrames, fromRate, toRate, made);

    EarSignals result;
    for (std::size_t ear = 0; ear < 2; ++ear)
    {
        // Capped at frames, but shorter when the converter made fewer; resampleMany pads its
        // separate conversions with zeros.
        result[ear].resize (std::min (made, frames));
        for (std::size_t i = 0; i < result[ear].size(); ++i)
            result[ear][i] = out[2 * i + ear];
    }
    return result;
}

std::vector<EarSignals> resampleMany (const std::vector<EarSignals>& pairs, double fromRate, double toRate)
{
    if (pairs.empty())
        return {};

    const std::size_t length = pairs.front()[0].size();
    // For example 256 samples from 44100 to 48000 Hz give 278.6…, hence 279.
    const auto outLength = static_cast<std::size_t> (std::ceil (static_cast<double> (length) * toRate / fromRate));

    // Offsets that are whole samples at both rates are multiples of fromRate / gcd.
    const bool wholeRates = fromRate == std::round (fromRate) && toRate == std::round (toRate);
    const auto from = static_cast<long long> (fromRate), to = static_cast<long long> (toRate);
    // For 44100 and 48000 the gcd is 300: period 147 input samples, matching 160 output samples.
    const auto period = wholeRates ? from / std::gcd (from, to) : 0;

    std::vector<EarSignals> result;
    if (period == 0 || period > longestPeriod)
    {
        for (const auto& pair : pairs)
        {
            result.push_back (resample (pair, fromRate, toRate, outLength));
            for (auto& ear : result.back())
                ear.resize (outLength, 0.0);
        }
        return result;
    }

    // Length plus separation rounded up to a multiple of period: 256 + 512 = 768 becomes 6 × 147 =
    // 882.
    const auto stride = static_cast<std::size_t> (period) * ((length + separation + static_cast<std::size_t> (period) - 1) / static_cast<std::size_t> (period));
    // 882 / 147 × 160 = 960, so pair p starts exactly at output frame 960p.
    const auto outStride = stride / static_cast<std::size_t> (period) * static_cast<std::size_t> (to / std::gcd (from, to));
    const auto inFrames = stride * pairs.size();

    std::vector<double> interleaved (2 * inFrames, 0.0);
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t ear = 0; ear < 2; ++ear)
            for (std::size_t i = 0; i < length; ++i)
                interleaved[2 * (p * stride + i) + ear] = pairs[p][ear][i];

    std::size_t made = 0;
    const auto out = convert (interleaved, inFrames, fromRate, toRate, made);
    // The last pair needs outLength frames from its own offset.
    if (made < outStride * (pairs.size() - 1) + outLength)
        throw std::runtime_error ("libsoxr returned too few frames");

    result.resize (pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t ear = 0; ear < 2; ++ear)
        {
            auto& signal = result[p][ear];
            signal.resize (outLength);
            for (std::size_t i = 0; i < outLength; ++i)
                signal[i] = out[2 * (p * outStride + i) + ear];
        }
    return result;
}

} // namespace quorvane::generator
