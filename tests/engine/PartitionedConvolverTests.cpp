#include "engine/PartitionedConvolver.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace quorvane;

namespace
{
struct Responses
{
    std::vector<std::vector<double>> ears; // input i: 2i left, 2i + 1 right
    std::vector<std::shared_ptr<const ResponseSpectra>> spectra;
};

/** Decaying noise, different for every input and ear. */
Responses makeResponses (int inputs, int length, int headSize, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const auto scheme = PartitionScheme::make (headSize, length);

    Responses r;
    for (int input = 0; input < inputs; ++input)
    {
        std::vector<float> single[2];
        for (int ear = 0; ear < 2; ++ear)
        {
            std::vector<double> h (static_cast<size_t> (length));
            for (int i = 0; i < length; ++i)
                h[static_cast<size_t> (i)] = static_cast<double> (static_cast<float> (noise (rng) * std::exp (-3.0 * i / length)));
            single[ear].assign (h.begin(), h.end());
            r.ears.push_back (std::move (h));
        }
        r.spectra.push_back (std::make_shared<const ResponseSpectra> (single[0].data(), single[1].data(), length, scheme));
    }
    return r;
}

std::vector<std::vector<float>> makeSignals (int inputs, int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<std::vector<float>> signals (static_cast<size_t> (inputs), std::vector<float> (static_cast<size_t> (length)));
    for (auto& s : signals)
        for (auto& x : s)
            x = noise (rng);
    return signals;
}

/** Both ears by direct convolution in double precision. */
std::vector<std::vector<double>> directConvolution (const Responses& r, const std::vector<std::vector<float>>& signals)
{
    const auto length = signals.front().size();
    std::vector<std::vector<double>> ears (2, std::vector<double> (length, 0.0));

    for (size_t input = 0; input < signals.size(); ++input)
        for (size_t ear = 0; ear < 2; ++ear)
        {
            const auto& h = r.ears[2 * input + ear];
            for (size_t t = 0; t < length; ++t)
            {
                double sum = 0.0;
                for (size_t k = 0; k <= t && k < h.size(); ++k)
                    sum += h[k] * signals[input][t - k];
                ears[ear][t] += sum;
            }
        }
    return ears;
}

/** Block sizes a host may use: fixed ones, and a varying run that includes 1 and odd sizes. */
std::vector<int> blockPattern (int blockSize)
{
    if (blockSize > 0)
        return { blockSize };
    return { 1, 17, 64, 3, 500, 128, 31, 1024, 2, 255, 4096, 96 };
}

/** Runs the signals through in host blocks; counts the allocations inside process() when asked. */
std::vector<std::vector<float>> run (PartitionedConvolver& convolver, const std::vector<std::vector<float>>& signals, int blockSize,
                                     long* allocations = nullptr)
{
    const auto length = static_cast<int> (signals.front().size());
    std::vector<std::vector<float>> ears (2, std::vector<float> (static_cast<size_t> (length)));
    std::vector<const float*> inputs (signals.size());
    const auto pattern = blockPattern (blockSize);

    for (int start = 0, b = 0; start < length; ++b)
    {
        const auto n = std::min (pattern[static_cast<size_t> (b) % pattern.size()], length - start);
        for (size_t i = 0; i < signals.size(); ++i)
            inputs[i] = signals[i].data() + start;
        {
            const test::ScopedAllocationCounter counter;
            convolver.process (inputs.data(), ears[0].data() + start, ears[1].data() + start, n);
            if (allocations != nullptr)
                *allocations += counter.getCount();
        }
        start += n;
    }
    return ears;
}

double relativeError (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<double>>& expected)
{
    double worst = 0.0, energy = 0.0;
    size_t count = 0;
    for (size_t ear = 0; ear < 2; ++ear)
        for (size_t t = 0; t < expected[ear].size(); ++t)
        {
            worst = std::max (worst, std::abs (actual[ear][t] - expected[ear][t]));
            energy += expected[ear][t] * expected[ear][t];
            ++count;
        }
    return worst / std::sqrt (energy / static_cast<double> (count));
}

constexpr int blockSizes[] = { 1, 7, 32, 64, 256, 1000, 4096, 0 /* varying */ };
} // namespace

// The schemes must tile the response without gaps, and every later level must start no earlier
// than twice its partition size, or its spread-out work would be late.
TEST (PartitionScheme, LevelsTileTheResponseAndLeaveTimeForTheirWork)
{
    for (const auto headSize : { 16, 32, 64, 256, 1024 })
        for (const auto length : { 1, 100, 8192, 8000, 30000 })
        {
            SCOPED_TRACE (std::to_string (headSize) + " " + std::to_string (length));
            const auto scheme = PartitionScheme::make (headSize, length);
            const auto& levels = scheme.getLevels();
            ASSERT_FALSE (levels.empty());
            EXPECT_EQ (levels.front().size, headSize);
            EXPECT_EQ (levels.front().offset, 0);
            EXPECT_GE (scheme.getLength(), length);
            EXPECT_LT (scheme.getLength() - levels.back().size, length) << "a partition past the end";

            for (size_t l = 1; l < levels.size(); ++l)
            {
                EXPECT_EQ (levels[l].offset, levels[l - 1].offset + levels[l - 1].count * levels[l - 1].size);
                EXPECT_GE (levels[l].offset, 2 * levels[l].size);
                EXPECT_EQ (levels[l].size % headSize, 0);
            }
        }
}

// Against a direct convolution in double precision, for host blocks from 1 sample to more than
// the head size, odd and varying: exact apart from float rounding, and with no latency (an output
// one sample late would be off by the whole signal).
TEST (PartitionedConvolver, MatchesDirectConvolutionAtEveryBlockSize)
{
    struct Case
    {
        int inputs;
        int responseLength;
        int signalLength;
    };

    for (const auto& c : { Case { 1, 1, 300 }, Case { 3, 8192, 12000 }, Case { 24, 1500, 4000 } })
    {
        const auto signals = makeSignals (c.inputs, c.signalLength, 5);
        std::vector<std::vector<double>> expected;

        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (std::to_string (c.inputs) + " inputs, response " + std::to_string (c.responseLength)
                          + ", block " + std::to_string (blockSize));
            const auto responses = makeResponses (c.inputs, c.responseLength,
                                                  PartitionScheme::headSizeFor (blockSize > 0 ? blockSize : 512), 11);
            if (expected.empty())
                expected = directConvolution (responses, signals);

            PartitionedConvolver convolver;
            convolver.prepare (responses.spectra);
            EXPECT_LT (relativeError (run (convolver, signals, blockSize), expected), 1.0e-5);
        }
    }
}

// The same input must give the same bits, after reset() and in a second instance: nothing may
// depend on timing or on state left from before.
TEST (PartitionedConvolver, SameInputGivesBitIdenticalOutput)
{
    const auto responses = makeResponses (6, 8192, 64, 3);
    const auto signals = makeSignals (6, 20000, 4);

    PartitionedConvolver first, second;
    first.prepare (responses.spectra);
    second.prepare (responses.spectra);

    const auto a = run (first, signals, 0);
    first.reset();
    const auto b = run (first, signals, 0);
    const auto c = run (second, signals, 0);

    for (size_t ear = 0; ear < 2; ++ear)
    {
        EXPECT_EQ (std::memcmp (a[ear].data(), b[ear].data(), a[ear].size() * sizeof (float)), 0) << "after reset";
        EXPECT_EQ (std::memcmp (a[ear].data(), c[ear].data(), a[ear].size() * sizeof (float)), 0) << "second instance";
    }
}

TEST (PartitionedConvolver, ProcessNeverAllocates)
{
    const auto responses = makeResponses (24, 8192, 32, 8);
    const auto signals = makeSignals (24, 9000, 9);

    for (const auto blockSize : blockSizes)
    {
        PartitionedConvolver convolver;
        convolver.prepare (responses.spectra);

        long allocations = 0;
        run (convolver, signals, blockSize, &allocations);
        EXPECT_EQ (allocations, 0) << "block " << blockSize;
    }
}
