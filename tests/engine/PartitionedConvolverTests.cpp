#include "engine/DelayedConvolver.h"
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

/** Decaying noise, different for every input and ear, silent before `silentUntil`. */
Responses makeResponses (int inputs, int length, int headSize, unsigned seed, int silentUntil = 0)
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
                h[static_cast<size_t> (i)] = i < silentUntil ? 0.0 : static_cast<double> (static_cast<float> (noise (rng) * std::exp (-3.0 * i / length)));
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

/** Runs the signals through in host blocks into silent ears; counts the allocations inside
    process() when asked. */
template <typename Convolver>
std::vector<std::vector<float>> run (Convolver& convolver, const std::vector<std::vector<float>>& signals, int blockSize,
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
        int silentUntil = 0; // silent partitions are skipped: the first level's, and more
    };

    for (const auto& c : { Case { 1, 1, 300 }, Case { 3, 8192, 12000 }, Case { 24, 1500, 4000 }, Case { 3, 8192, 12000, 2100 } })
    {
        const auto signals = makeSignals (c.inputs, c.signalLength, 5);
        std::vector<std::vector<double>> expected;

        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE (std::to_string (c.inputs) + " inputs, response " + std::to_string (c.responseLength)
                          + " silent until " + std::to_string (c.silentUntil) + ", block " + std::to_string (blockSize));
            const auto responses = makeResponses (c.inputs, c.responseLength,
                                                  PartitionScheme::headSizeFor (blockSize > 0 ? blockSize : 512), 11, c.silentUntil);
            if (expected.empty())
                expected = directConvolution (responses, signals);

            PartitionedConvolver convolver;
            convolver.prepare (responses.spectra);
            EXPECT_LT (relativeError (run (convolver, signals, blockSize), expected), 1.0e-5);
        }
    }
}

// The delayed convolver is the direct convolution shifted by its delay, for any host blocks,
// varying ones included, although it computes its output in chunks ahead of time; it allocates
// nothing while running.
TEST (DelayedConvolver, MatchesTheDelayedDirectConvolutionAtEveryBlockSize)
{
    const auto responses = makeResponses (3, 1500, 512, 21);
    const auto signals = makeSignals (3, 6000, 22);
    const auto direct = directConvolution (responses, signals);

    for (const auto delay : { 512, 1536 })
    {
        std::vector<std::vector<double>> expected (2, std::vector<double> (signals.front().size(), 0.0));
        for (size_t ear = 0; ear < 2; ++ear)
            for (size_t t = static_cast<size_t> (delay); t < expected[ear].size(); ++t)
                expected[ear][t] = direct[ear][t - static_cast<size_t> (delay)];

        for (const auto blockSize : blockSizes)
        {
            SCOPED_TRACE ("delay " + std::to_string (delay) + ", block " + std::to_string (blockSize));
            DelayedConvolver convolver;
            convolver.prepare (responses.spectra, delay, blockSize > 0 ? blockSize : 4096);
            long allocations = 0;
            EXPECT_LT (relativeError (run (convolver, signals, blockSize, &allocations), expected), 1.0e-5);
            EXPECT_EQ (allocations, 0);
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

namespace
{
/** The output a crossfaded exchange must give: with the old responses before the fade, the new
    ones after it, y_old + w·(y_new − y_old) during it, w rising linearly. */
std::vector<std::vector<double>> crossfaded (const std::vector<std::vector<double>>& before,
                                             const std::vector<std::vector<double>>& after,
                                             std::pair<std::int64_t, std::int64_t> window)
{
    auto result = before;
    const auto [start, end] = window;
    for (size_t ear = 0; ear < 2; ++ear)
        for (size_t t = 0; t < result[ear].size(); ++t)
        {
            const auto position = static_cast<std::int64_t> (t);
            const auto w = position <= start ? 0.0 : position >= end ? 1.0 : static_cast<double> (position - start) / static_cast<double> (end - start);
            result[ear][t] += w * (after[ear][t] - before[ear][t]);
        }
    return result;
}

/** Responses `from` with the inputs listed in `replaced` taken from `by`. */
Responses mixResponses (const Responses& from, const Responses& by, const std::vector<int>& replaced)
{
    auto result = from;
    for (const auto input : replaced)
    {
        const auto i = static_cast<size_t> (input);
        result.ears[2 * i] = by.ears[2 * i];
        result.ears[2 * i + 1] = by.ears[2 * i + 1];
        result.spectra[i] = by.spectra[i];
    }
    return result;
}
} // namespace

// Responses exchanged while audio runs: against the direct convolutions with the old and with the
// new responses, weighted as the fade window says, at host blocks from 1 sample to 4096 and
// varying ones; the window opens within the levels' lead after the exchange was handed over, and
// a second exchange, handed over once the first is done, is as exact.
TEST (PartitionedConvolver, ExchangeCrossfadesBetweenTheOldAndTheNewResponses)
{
    constexpr int inputs = 3;
    constexpr int responseLength = 8192;
    constexpr int signalLength = 24000;
    constexpr int fade = 480;
    const auto signals = makeSignals (inputs, signalLength, 21);
    std::vector<std::vector<std::vector<double>>> direct; // first, middle and last responses

    for (const auto blockSize : { 1, 7, 64, 256, 4096, 0 })
    {
        SCOPED_TRACE ("block " + std::to_string (blockSize));
        const auto headSize = PartitionScheme::headSizeFor (blockSize > 0 ? blockSize : 512);
        const auto first = makeResponses (inputs, responseLength, headSize, 31);
        const auto second = makeResponses (inputs, responseLength, headSize, 32);
        const auto third = makeResponses (inputs, responseLength, headSize, 33);

        // Inputs 0 and 2 change first, then input 1.
        const auto middle = mixResponses (first, second, { 0, 2 });
        const auto last = mixResponses (middle, third, { 1 });
        const auto largest = PartitionScheme::make (headSize, responseLength).getLevels().back().size;

        PartitionedConvolver convolver;
        convolver.prepare (first.spectra);

        std::vector<std::vector<float>> ears (2, std::vector<float> (signalLength));
        std::vector<const float*> in (inputs);
        std::vector<std::pair<std::int64_t, std::int64_t>> windows;
        const std::vector<long> handOverAfter = { 6000, 15000 };
        std::vector<long> handOver;
        const auto pattern = blockPattern (blockSize);
        size_t next = 0;

        for (int start = 0, b = 0; start < signalLength; ++b)
        {
            if (next < handOverAfter.size() && start >= handOverAfter[next])
            {
                handOver.push_back (start);
                std::vector<std::shared_ptr<const ResponseSpectra>> incoming (inputs);
                if (next == 0)
                    incoming[0] = second.spectra[0], incoming[2] = second.spectra[2];
                else
                    incoming[1] = third.spectra[1];

                if (next == 1)
                {
                    ASSERT_FALSE (convolver.isExchanging()) << "the first exchange never finished";
                    windows.push_back (convolver.getLastFadeWindow());
                }
                ASSERT_TRUE (convolver.exchange (incoming, fade));
                EXPECT_FALSE (convolver.exchange (incoming, fade)) << "a second exchange while one is handed over";
                EXPECT_TRUE (convolver.isExchanging());
                ++next;
            }

            const auto n = std::min (pattern[static_cast<size_t> (b) % pattern.size()], signalLength - start);
            for (size_t i = 0; i < inputs; ++i)
                in[i] = signals[i].data() + start;
            convolver.process (in.data(), ears[0].data() + start, ears[1].data() + start, n);
            start += n;
        }
        windows.push_back (convolver.getLastFadeWindow());

        for (size_t e = 0; e < windows.size(); ++e)
        {
            EXPECT_GE (windows[e].first, handOver[e]);
            EXPECT_LE (windows[e].first, handOver[e] + headSize + 3 * largest) << "exchange " << e;
            EXPECT_EQ (windows[e].second - windows[e].first, fade);
        }
        ASSERT_LT (windows[1].second, signalLength);

        // The responses' samples do not depend on the head size, only their spectra do.
        if (direct.empty())
            for (const auto* responses : { &first, &middle, &last })
                direct.push_back (directConvolution (*responses, signals));

        const auto expected = crossfaded (crossfaded (direct[0], direct[1], windows[0]), direct[2], windows[1]);
        EXPECT_LT (relativeError (ears, expected), 1.0e-5);
    }
}

// Handing responses over every block for ten seconds of a 24-input layout: the audio thread
// allocates nothing, the output stays finite, and with responses that differ as two nearby
// directions do (a fraction of a sample's delay and a fraction of a decibel), a steady sine steps
// no further from sample to sample than it does through either response alone.
TEST (PartitionedConvolver, ExchangingEveryBlockAllocatesNothingAndNeverClicks)
{
    constexpr int inputs = 24;
    constexpr int blockSize = 64;
    constexpr double sampleRate = 48000.0;
    constexpr int length = static_cast<int> (10 * sampleRate);
    const auto headSize = PartitionScheme::headSizeFor (blockSize);

    // Two nearby responses per input: a decaying noise, and the same one half a sample later,
    // 0.5 dB louder.
    const auto near = makeResponses (inputs, 4096, headSize, 41);
    Responses far = near;
    for (int input = 0; input < inputs; ++input)
    {
        std::vector<float> shifted[2];
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto& h = near.ears[static_cast<size_t> (2 * input + ear)];
            shifted[ear].resize (h.size());
            for (size_t k = 0; k < h.size(); ++k)
                shifted[ear][k] = static_cast<float> (1.06 * 0.5 * (h[k] + (k > 0 ? h[k - 1] : 0.0)));
        }
        far.spectra[static_cast<size_t> (input)] = std::make_shared<const ResponseSpectra> (shifted[0].data(), shifted[1].data(), 4096, PartitionScheme::make (headSize, 4096));
    }

    std::vector<std::vector<float>> signal (inputs, std::vector<float> (blockSize));
    std::vector<const float*> in (inputs);
    std::vector<float> left (blockSize), right (blockSize);

    const auto play = [&] (PartitionedConvolver& convolver, bool exchanging, long& allocations, int& exchanges)
    {
        float largestStep = 0.0f, peak = 0.0f, previous[2] = { 0.0f, 0.0f };
        bool finite = true;
        bool toFar = true;

        for (int start = 0; start < length; start += blockSize)
        {
            for (int i = 0; i < inputs; ++i)
            {
                for (int t = 0; t < blockSize; ++t)
                    signal[static_cast<size_t> (i)][static_cast<size_t> (t)] = 0.05f * static_cast<float> (std::sin (2.0 * std::acos (-1.0) * (220.0 + 10.0 * i) * (start + t) / sampleRate));
                in[static_cast<size_t> (i)] = signal[static_cast<size_t> (i)].data();
            }

            if (exchanging && convolver.exchange (toFar ? far.spectra : near.spectra, 240))
            {
                toFar = ! toFar;
                ++exchanges;
            }

            {
                const test::ScopedAllocationCounter counter;
                convolver.process (in.data(), left.data(), right.data(), blockSize);
                allocations += counter.getCount();
            }

            for (int t = 0; t < blockSize; ++t)
            {
                const float now[2] = { left[static_cast<size_t> (t)], right[static_cast<size_t> (t)] };
                for (int ear = 0; ear < 2; ++ear)
                {
                    finite = finite && std::isfinite (now[ear]);
                    // The first half second is the room filling up, not the steady state.
                    if (start >= sampleRate / 2)
                        largestStep = std::max (largestStep, std::abs (now[ear] - previous[ear]));
                    peak = std::max (peak, std::abs (now[ear]));
                    previous[ear] = now[ear];
                }
            }
        }
        EXPECT_TRUE (finite);
        return std::make_pair (largestStep, peak);
    };

    long allocations = 0;
    int exchanges = 0;
    float steadyStep = 0.0f;
    for (const Responses* set : { &near, static_cast<const Responses*> (&far) })
    {
        PartitionedConvolver still;
        still.prepare (set->spectra);
        steadyStep = std::max (steadyStep, play (still, false, allocations, exchanges).first);
    }

    PartitionedConvolver moving;
    moving.prepare (near.spectra);
    const auto [step, peak] = play (moving, true, allocations, exchanges);

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (exchanges, 100) << "the exchanges stopped completing";
    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (step, 1.05f * steadyStep) << "steady " << steadyStep << ", " << exchanges << " exchanges";
}
