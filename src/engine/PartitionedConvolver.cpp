#include "engine/PartitionedConvolver.h"

#include <algorithm>
#include <cassert>

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
#endif
#include <limits>
#include <stdexcept>

namespace quorvane
{
namespace
{
// Each level's partitions are this many times as long as the previous level's.
constexpr int levelGrowth = 4;
// A level of size M starts at 2M and ends where the next one (4M) starts, at 8M: the head thus
// has 8 partitions, every later level but the last 6.
constexpr int headPartitions = 2 * levelGrowth;
constexpr int laterPartitions = 2 * levelGrowth - 2;
constexpr int minimumHeadSize = 16;
constexpr int maximumHeadSize = 256;
constexpr int maximumPartitionSize = 2048;

int floorPowerOfTwo (int n) noexcept
{
    int result = 1;
    while (result * 2 <= n)
        result *= 2;
    return result;
}

int ceilDiv (int a, int b) noexcept
{
    return (a + b - 1) / b;
}

std::int64_t ceilDiv64 (std::int64_t a, std::int64_t b) noexcept
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

constexpr auto never = std::numeric_limits<std::int64_t>::max();

/** a += b and d −= b over `count` floats: folds the changing inputs' old contribution into the
    sum with the old responses, and out of the difference of new and old. */
void foldOld (float* a, float* d, const float* b, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        a[i] += b[i];
        d[i] -= b[i];
    }
}

int wrap (std::int64_t index, int count) noexcept
{
    const auto r = static_cast<int> (index % count);
    return r < 0 ? r + count : r;
}

/** Spectra of `size` + 1 bins (a real transform of 2 · size points) are kept packed in `size`
    bins: bins 0 and `size` are real, so bin `size` is stored as the imaginary part of bin 0. The
    multiply-accumulate loops then run over a multiple of the vector width. */
void pack (float* re, float* im, int size) noexcept
{
    im[0] = re[size];
}

void unpack (float* re, float* im, int size) noexcept
{
    re[size] = im[0];
    im[0] = 0.0f;
    im[size] = 0.0f;
}

/** Both ears' spectra += x · h over `size` packed bins. `x` is one spectrum (real, imaginary),
    `h` and `acc` two (left real, left imaginary, right real, right imaginary), each array `stride`
    floats apart. */
using MultiplyAccumulate = void (*) (const float*, const float*, float*, int, int) noexcept;

void multiplyAccumulatePortable (const float* __restrict x, const float* __restrict h, float* __restrict acc, int stride, int size) noexcept
{
    const float* __restrict xr = x;
    const float* __restrict xi = x + stride;
    const float* __restrict lr = h;
    const float* __restrict li = h + stride;
    const float* __restrict rr = h + 2 * stride;
    const float* __restrict ri = h + 3 * stride;
    float* __restrict alr = acc;
    float* __restrict ali = acc + stride;
    float* __restrict arr = acc + 2 * stride;
    float* __restrict ari = acc + 3 * stride;

    // Bin 0 holds two real bins (0 and size), each multiplied on its own.
    const auto dc = alr[0], nyquist = ali[0], dcRight = arr[0], nyquistRight = ari[0];

    for (int k = 0; k < size; ++k)
    {
        const auto a = xr[k];
        const auto b = xi[k];
        alr[k] += a * lr[k] - b * li[k];
        ali[k] += a * li[k] + b * lr[k];
        arr[k] += a * rr[k] - b * ri[k];
        ari[k] += a * ri[k] + b * rr[k];
    }

    alr[0] = dc + xr[0] * lr[0];
    ali[0] = nyquist + xi[0] * li[0];
    arr[0] = dcRight + xr[0] * rr[0];
    ari[0] = nyquistRight + xi[0] * ri[0];
}

#if defined(__GNUC__) && defined(__x86_64__)
/** The same with AVX2 and fused multiply-adds, eight bins at a time (sizes of eight or more). */
__attribute__ ((target ("avx2,fma")))
void multiplyAccumulateAvx2 (const float* __restrict x, const float* __restrict h, float* __restrict acc, int stride, int size) noexcept
{
    if (size < 8)
    {
        multiplyAccumulatePortable (x, h, acc, stride, size);
        return;
    }

    const float* xr = x;
    const float* xi = x + stride;
    const float* lr = h;
    const float* li = h + stride;
    const float* rr = h + 2 * stride;
    const float* ri = h + 3 * stride;
    float* alr = acc;
    float* ali = acc + stride;
    float* arr = acc + 2 * stride;
    float* ari = acc + 3 * stride;

    const auto dc = alr[0], nyquist = ali[0], dcRight = arr[0], nyquistRight = ari[0];

    for (int k = 0; k < size; k += 8)
    {
        const auto a = _mm256_load_ps (xr + k);
        const auto b = _mm256_load_ps (xi + k);
        const auto hlr = _mm256_load_ps (lr + k);
        const auto hli = _mm256_load_ps (li + k);
        const auto hrr = _mm256_load_ps (rr + k);
        const auto hri = _mm256_load_ps (ri + k);

        _mm256_store_ps (alr + k, _mm256_fnmadd_ps (b, hli, _mm256_fmadd_ps (a, hlr, _mm256_load_ps (alr + k))));
        _mm256_store_ps (ali + k, _mm256_fmadd_ps (b, hlr, _mm256_fmadd_ps (a, hli, _mm256_load_ps (ali + k))));
        _mm256_store_ps (arr + k, _mm256_fnmadd_ps (b, hri, _mm256_fmadd_ps (a, hrr, _mm256_load_ps (arr + k))));
        _mm256_store_ps (ari + k, _mm256_fmadd_ps (b, hrr, _mm256_fmadd_ps (a, hri, _mm256_load_ps (ari + k))));
    }

    alr[0] = dc + xr[0] * lr[0];
    ali[0] = nyquist + xi[0] * li[0];
    arr[0] = dcRight + xr[0] * rr[0];
    ari[0] = nyquistRight + xi[0] * ri[0];
}
#endif

/** Chosen once per process from what the processor offers, so every call in the process rounds
    alike. */
const MultiplyAccumulate multiplyAccumulate = []
{
#if defined(__GNUC__) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return MultiplyAccumulate { &multiplyAccumulateAvx2 };
#endif
    return MultiplyAccumulate { &multiplyAccumulatePortable };
}();

/** x · partition `index` of `level` of `response`, into `acc`. A silent partition adds nothing
    and is skipped: the late part of a head-tracked response is silent over its whole first
    level. */
void accumulate (const float* x, const ResponseSpectra& response, size_t level, int index, float* acc, int bins, int size) noexcept
{
    if (! response.isSilent (level, index))
        multiplyAccumulate (x, response.getPartition (level, index), acc, bins, size);
}
} // namespace

//==============================================================================
PartitionScheme PartitionScheme::make (int headSize, int length)
{
    if (headSize < 1 || (headSize & (headSize - 1)) != 0)
        throw std::invalid_argument ("Head size must be a power of two.");

    length = std::max (length, 1);

    PartitionScheme scheme;
    auto size = headSize;
    auto offset = 0;
    auto full = headPartitions;

    for (;;)
    {
        const auto remaining = length - offset;
        const auto last = size >= maximumPartitionSize || remaining <= full * size;
        const auto count = last ? ceilDiv (remaining, size) : full;
        scheme.levels.push_back ({ size, offset, count });

        if (last)
            return scheme;

        offset += count * size;
        size *= levelGrowth;
        full = laterPartitions;
    }
}

PartitionScheme PartitionScheme::uniform (int headSize, int length)
{
    if (headSize < 1 || (headSize & (headSize - 1)) != 0)
        throw std::invalid_argument ("Head size must be a power of two.");

    PartitionScheme scheme;
    scheme.levels.push_back ({ headSize, 0, ceilDiv (std::max (length, 1), headSize) });
    return scheme;
}

int PartitionScheme::headSizeFor (int maximumBlockSize) noexcept
{
    return floorPowerOfTwo (std::clamp (maximumBlockSize, minimumHeadSize, maximumHeadSize));
}

int PartitionScheme::getLength() const noexcept
{
    return levels.empty() ? 0 : levels.back().offset + levels.back().count * levels.back().size;
}

//==============================================================================
ResponseSpectra::ResponseSpectra (const float* left, const float* right, int length, const PartitionScheme& s)
    : scheme (s)
{
    size_t total = 0, partitions = 0;
    for (const auto& level : scheme.getLevels())
    {
        levelStarts.push_back (total);
        firstPartitions.push_back (partitions);
        total += static_cast<size_t> (level.count) * 4u * static_cast<size_t> (alignedLength (level.size + 1));
        partitions += static_cast<size_t> (level.count);
    }
    silent.assign (partitions, 1);

    data = AlignedFloats (total);

    for (size_t l = 0; l < scheme.getLevels().size(); ++l)
    {
        const auto& level = scheme.getLevels()[l];
        const auto bins = alignedLength (level.size + 1);
        const RealFft fft (2 * level.size);
        AlignedFloats segment (static_cast<size_t> (2 * level.size));
        const auto scale = 1.0f / static_cast<float> (2 * level.size);

        for (int j = 0; j < level.count; ++j)
        {
            auto* partition = data.data() + levelStarts[l] + static_cast<size_t> (j) * 4u * static_cast<size_t> (bins);

            for (int ear = 0; ear < 2; ++ear)
            {
                const auto* source = ear == 0 ? left : right;
                const auto start = level.offset + j * level.size;
                const auto n = std::clamp (length - start, 0, level.size);

                std::fill (segment.data(), segment.data() + segment.size(), 0.0f);
                if (n > 0)
                    std::copy (source + start, source + start + n, segment.data());
                if (std::any_of (segment.data(), segment.data() + n, [] (float x) { return x != 0.0f; }))
                    silent[firstPartitions[l] + static_cast<size_t> (j)] = 0;

                auto* re = partition + 2 * ear * bins;
                auto* im = re + bins;
                fft.forward (segment.data(), re, im);

                for (int k = 0; k < 2 * bins; ++k)
                    re[k] *= scale;

                pack (re, im, level.size);
            }
        }
    }
}

bool ResponseSpectra::isSilent (size_t level, int index) const noexcept
{
    return silent[firstPartitions[level] + static_cast<size_t> (index)] != 0;
}

const float* ResponseSpectra::getPartition (size_t level, int index) const noexcept
{
    const auto bins = static_cast<size_t> (alignedLength (scheme.getLevels()[level].size + 1));
    return data.data() + levelStarts[level] + static_cast<size_t> (index) * 4u * bins;
}

//==============================================================================
struct PartitionedConvolver::Level
{
    Level (const PartitionLevel& s, int headSize, int numInputs, bool isHead)
        : shape (s),
          bins (alignedLength (s.size + 1)),
          steps (s.size / headSize),
          fft (2 * s.size),
          delayLine (static_cast<size_t> (numInputs) * static_cast<size_t> (s.count) * 2u * static_cast<size_t> (bins)),
          accumulator (isHead ? 0u : 4u * static_cast<size_t> (bins)),
          accumulatorOld (accumulator.size()),
          accumulatorDelta (accumulator.size()),
          output (isHead ? 0u : 8u * static_cast<size_t> (s.size)),
          deltaOutput (output.size())
    {
    }

    float* spectrum (int input, std::int64_t block) noexcept
    {
        return delayLine.data() + (static_cast<size_t> (input) * static_cast<size_t> (shape.count)
                                   + static_cast<size_t> (wrap (block, shape.count))) * 2u * static_cast<size_t> (bins);
    }

    /** The two ears of the output that block `block` of this level contributes, as the last half
        of each ear's inverse transform; two buffers, so that one is read while the next is made. */
    float* outputOf (std::int64_t block) noexcept
    {
        return output.data() + static_cast<size_t> (block & 1) * 4u * static_cast<size_t> (shape.size);
    }

    /** The same for the difference between the new and the old responses during an exchange. */
    float* deltaOf (std::int64_t block) noexcept
    {
        return deltaOutput.data() + static_cast<size_t> (block & 1) * 4u * static_cast<size_t> (shape.size);
    }

    void clear() noexcept
    {
        for (auto* buffer : { &delayLine, &accumulator, &accumulatorOld, &accumulatorDelta, &output, &deltaOutput })
            std::fill (buffer->data(), buffer->data() + buffer->size(), 0.0f);

        dualFrom = newFrom = never;
        computingDual = false;
    }

    size_t getMemorySize() const noexcept
    {
        return (delayLine.size() + accumulator.size() + accumulatorOld.size() + accumulatorDelta.size()
                + output.size() + deltaOutput.size()) * sizeof (float);
    }

    PartitionLevel shape;
    int bins;
    int steps; // head blocks per partition of this level
    RealFft fft;
    AlignedFloats delayLine;   // per input, `count` spectra (real, imaginary), newest block by index
    AlignedFloats accumulator; // both ears' spectra of the block being worked on
    AlignedFloats accumulatorOld;   // exchange: the changing inputs with their old responses
    AlignedFloats accumulatorDelta; // exchange: with their new ones, then new − old
    AlignedFloats output;      // two buffers of both ears' inverse transforms
    AlignedFloats deltaOutput; // two buffers of the inverse transforms of new − old

    // Exchange: blocks from dualFrom on are computed with both responses of the changing inputs,
    // blocks from newFrom on with the new ones only.
    std::int64_t dualFrom = never;
    std::int64_t newFrom = never;
    bool computingDual = false; // the mode of the block being computed (later levels)
};

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

void PartitionedConvolver::prepare (std::vector<std::shared_ptr<const ResponseSpectra>> newResponses)
{
    PartitionScheme newScheme;
    if (! newResponses.empty())
        newScheme = newResponses.front()->getScheme();

    for (const auto& response : newResponses)
        if (response == nullptr || ! (response->getScheme() == newScheme))
            throw std::invalid_argument ("All responses must be partitioned alike.");

    const auto numInputs = static_cast<int> (newResponses.size());
    const auto headSize = newScheme.getHeadSize();
    std::vector<std::unique_ptr<Level>> newLevels;
    auto largest = headSize;

    for (size_t l = 0; l < newScheme.getLevels().size(); ++l)
    {
        newLevels.push_back (std::make_unique<Level> (newScheme.getLevels()[l], headSize, numInputs, l == 0));
        largest = std::max (largest, newScheme.getLevels()[l].size);
    }

    // A level reads the two partitions before the one being filled: three partitions of history.
    ringLength = 4 * largest;
    history = AlignedFloats (static_cast<size_t> (numInputs) * static_cast<size_t> (ringLength));
    frame = AlignedFloats (static_cast<size_t> (2 * largest));

    const auto headBins = static_cast<size_t> (alignedLength (headSize + 1));
    headSum = AlignedFloats (numInputs > 0 ? 4u * headBins : 0u);
    headTail = AlignedFloats (headSum.size());
    headOutput = AlignedFloats (numInputs > 0 ? 4u * static_cast<size_t> (headSize) : 0u);
    headSumDelta = AlignedFloats (headSum.size());
    headTailDelta = AlignedFloats (headSum.size());
    headScratch = AlignedFloats (headSum.size());
    headOutputDelta = AlignedFloats (headOutput.size());

    // Nothing runs on the audio thread during preparation: whatever was handed over is dropped.
    exchangeState = idle;
    exchangeSlot.assign (newResponses.size(), nullptr);
    changing.assign (newResponses.size(), 0);

    levels = std::move (newLevels);
    scheme = std::move (newScheme);
    responses = std::move (newResponses);
    reset();
}

void PartitionedConvolver::reset() noexcept
{
    // With the history silent there is nothing to fade: the new responses take over at once.
    if (exchangeState.load (std::memory_order_acquire) == handedOver)
    {
        auto expected = static_cast<int> (handedOver);
        if (exchangeState.compare_exchange_strong (expected, running, std::memory_order_acq_rel))
            for (size_t i = 0; i < changing.size(); ++i)
                changing[i] = exchangeSlot[i] != nullptr ? 1 : 0;
    }

    if (exchangeState.load (std::memory_order_acquire) == running)
        commitExchange();

    for (auto& level : levels)
        level->clear();

    for (auto* buffer : { &history, &frame, &headSum, &headTail, &headOutput, &headSumDelta, &headTailDelta, &headScratch, &headOutputDelta })
        std::fill (buffer->data(), buffer->data() + buffer->size(), 0.0f);

    headBlock = 0;
    filled = 0;
    fadeStart = fadeEnd = -1;
}

bool PartitionedConvolver::exchange (const std::vector<std::shared_ptr<const ResponseSpectra>>& incoming, int fadeSamples)
{
    if (incoming.size() != responses.size())
        throw std::invalid_argument ("One response, or none, per input.");

    for (const auto& response : incoming)
        if (response != nullptr && ! (response->getScheme() == scheme))
            throw std::invalid_argument ("All responses must be partitioned alike.");

    auto state = exchangeState.load (std::memory_order_acquire);

    if (state == finished)
    {
        // The old responses of the last exchange are released here, off the audio thread.
        std::fill (exchangeSlot.begin(), exchangeSlot.end(), nullptr);
        exchangeState.store (idle, std::memory_order_release);
        state = idle;
    }

    if (state != idle || responses.empty())
        return false;

    std::copy (incoming.begin(), incoming.end(), exchangeSlot.begin());
    exchangeFade = std::max (1, fadeSamples);
    exchangeState.store (handedOver, std::memory_order_release);
    return true;
}

bool PartitionedConvolver::exchangeNow (const std::vector<std::shared_ptr<const ResponseSpectra>>& incoming, int fadeSamples) noexcept
{
    auto state = exchangeState.load (std::memory_order_acquire);

    if (state == finished)
    {
        // The caller keeps these alive elsewhere: dropping them here frees nothing.
        std::fill (exchangeSlot.begin(), exchangeSlot.end(), nullptr);
        exchangeState.store (idle, std::memory_order_release);
        state = idle;
    }

    if (state != idle || responses.empty() || incoming.size() != responses.size())
        return false;

    for (size_t i = 0; i < incoming.size(); ++i)
    {
        assert (incoming[i] == nullptr || incoming[i]->getScheme() == scheme);
        exchangeSlot[i] = incoming[i];
    }

    exchangeFade = std::max (1, fadeSamples);
    exchangeState.store (handedOver, std::memory_order_release);
    return true;
}

bool PartitionedConvolver::isExchanging() const noexcept
{
    const auto state = exchangeState.load (std::memory_order_acquire);
    return state == handedOver || state == running;
}

void PartitionedConvolver::startExchange() noexcept
{
    auto expected = static_cast<int> (handedOver);
    if (! exchangeState.compare_exchange_strong (expected, running, std::memory_order_acq_rel))
        return;

    for (size_t i = 0; i < changing.size(); ++i)
        changing[i] = exchangeSlot[i] != nullptr ? 1 : 0;

    // The head's next block is the first computed with both responses; a later level's first is
    // the first whose work begins from now on, and its output is due two partitions later.
    const auto headSize = scheme.getHeadSize();
    auto& head = *levels.front();
    head.dualFrom = headBlock + 1;
    fadeStart = head.dualFrom * headSize;

    for (size_t l = 1; l < levels.size(); ++l)
    {
        auto& level = *levels[l];
        level.dualFrom = ceilDiv64 (headBlock, level.steps) - 1;
        fadeStart = std::max (fadeStart, (level.dualFrom + 2) * level.shape.size);
    }

    fadeEnd = fadeStart + exchangeFade;

    // From these blocks on, every output sample is past the fade: the new responses alone.
    head.newFrom = ceilDiv64 (fadeEnd, headSize);
    for (size_t l = 1; l < levels.size(); ++l)
        levels[l]->newFrom = ceilDiv64 (fadeEnd, levels[l]->shape.size) - 2;
}

void PartitionedConvolver::finishExchangeIfDone() noexcept
{
    if (exchangeState.load (std::memory_order_relaxed) != running)
        return;

    // Done once every level's output comes from blocks computed with the new responses alone.
    const auto position = headBlock * scheme.getHeadSize();
    if (headBlock < levels.front()->newFrom)
        return;

    for (size_t l = 1; l < levels.size(); ++l)
        if (position / levels[l]->shape.size - 2 < levels[l]->newFrom)
            return;

    commitExchange();
}

void PartitionedConvolver::commitExchange() noexcept
{
    // A swap: the old responses wait in the slot to be released off the audio thread.
    for (size_t i = 0; i < changing.size(); ++i)
    {
        if (changing[i] != 0)
            std::swap (responses[i], exchangeSlot[i]);
        changing[i] = 0;
    }

    for (auto& level : levels)
    {
        level->dualFrom = level->newFrom = never;
        level->computingDual = false;
    }

    exchangeState.store (finished, std::memory_order_release);
}

const ResponseSpectra& PartitionedConvolver::responseFor (int input, const Level& level, std::int64_t block) const noexcept
{
    const auto i = static_cast<size_t> (input);
    return changing[i] != 0 && block >= level.newFrom ? *exchangeSlot[i] : *responses[i];
}

bool PartitionedConvolver::isDual (const Level& level, std::int64_t block) const noexcept
{
    return block >= level.dualFrom && block < level.newFrom;
}

float PartitionedConvolver::fadeWeight (std::int64_t position) const noexcept
{
    if (position <= fadeStart)
        return 0.0f;
    if (position >= fadeEnd)
        return 1.0f;
    return static_cast<float> (static_cast<double> (position - fadeStart) / static_cast<double> (fadeEnd - fadeStart));
}

size_t PartitionedConvolver::getMemorySize() const noexcept
{
    size_t bytes = (history.size() + frame.size() + headSum.size() + headTail.size() + headOutput.size()) * sizeof (float);
    for (const auto& level : levels)
        bytes += level->getMemorySize();
    return bytes;
}

void PartitionedConvolver::process (const float* const* inputs, float* left, float* right, int numSamples) noexcept
{
    if (responses.empty())
    {
        std::fill (left, left + numSamples, 0.0f);
        std::fill (right, right + numSamples, 0.0f);
        return;
    }

    const auto headSize = scheme.getHeadSize();

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (numSamples - done, headSize - filled);
        processChunk (inputs, done, left + done, right + done, n);
        done += n;
    }
}

void PartitionedConvolver::readFrame (int input, std::int64_t start, int length, int valid, float* destination) const noexcept
{
    const auto* ring = history.data() + static_cast<size_t> (input) * static_cast<size_t> (ringLength);
    const auto first = static_cast<int> (start & (ringLength - 1));
    const auto beforeWrap = std::min (valid, ringLength - first);

    std::copy (ring + first, ring + first + beforeWrap, destination);
    std::copy (ring, ring + (valid - beforeWrap), destination + beforeWrap);
    std::fill (destination + valid, destination + length, 0.0f);
}

void PartitionedConvolver::processChunk (const float* const* inputs, int offset, float* left, float* right, int n) noexcept
{
    const auto numInputs = getNumInputs();
    auto& head = *levels.front();
    const auto headSize = head.shape.size;
    const auto bins = head.bins;
    const auto blockStart = headBlock * headSize;
    const auto chunkStart = blockStart + filled;

    // Head blocks never straddle the end of the ring (its length is a multiple of theirs).
    const auto writeAt = static_cast<size_t> (chunkStart & (ringLength - 1));
    for (int input = 0; input < numInputs; ++input)
        std::copy (inputs[input] + offset, inputs[input] + offset + n,
                   history.data() + static_cast<size_t> (input) * static_cast<size_t> (ringLength) + writeAt);

    filled += n;

    // The head: this block so far and the one before, against the first head partition, plus
    // what the later head partitions contribute to this block (made when the last one ended).
    const auto dual = isDual (head, headBlock);
    std::copy (headTail.data(), headTail.data() + headTail.size(), headSum.data());
    if (dual)
    {
        std::copy (headTailDelta.data(), headTailDelta.data() + headTailDelta.size(), headSumDelta.data());
        std::fill (headScratch.data(), headScratch.data() + headScratch.size(), 0.0f);
    }

    for (int input = 0; input < numInputs; ++input)
    {
        readFrame (input, blockStart - headSize, 2 * headSize, headSize + filled, frame.data());
        auto* spectrum = head.spectrum (input, headBlock);
        head.fft.forward (frame.data(), spectrum, spectrum + bins);
        pack (spectrum, spectrum + bins, headSize);

        if (dual && changing[static_cast<size_t> (input)] != 0)
        {
            accumulate (spectrum, *responses[static_cast<size_t> (input)], 0, 0, headScratch.data(), bins, headSize);
            accumulate (spectrum, *exchangeSlot[static_cast<size_t> (input)], 0, 0, headSumDelta.data(), bins, headSize);
        }
        else
        {
            accumulate (spectrum, responseFor (input, head, headBlock), 0, 0, headSum.data(), bins, headSize);
        }
    }

    if (dual)
        foldOld (headSum.data(), headSumDelta.data(), headScratch.data(), headSum.size());

    for (int ear = 0; ear < 2; ++ear)
    {
        auto* re = headSum.data() + 2 * ear * bins;
        unpack (re, re + bins, headSize);
        head.fft.inverse (re, re + bins, headOutput.data() + 2 * ear * headSize);

        if (dual)
        {
            auto* delta = headSumDelta.data() + 2 * ear * bins;
            unpack (delta, delta + bins, headSize);
            head.fft.inverse (delta, delta + bins, headOutputDelta.data() + 2 * ear * headSize);
        }
    }

    const auto from = headSize + filled - n;
    std::copy (headOutput.data() + from, headOutput.data() + from + n, left);
    std::copy (headOutput.data() + 2 * headSize + from, headOutput.data() + 2 * headSize + from + n, right);

    if (dual)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto w = fadeWeight (chunkStart + i);
            left[i] += w * headOutputDelta.data()[from + i];
            right[i] += w * headOutputDelta.data()[2 * headSize + from + i];
        }
    }

    // Later levels: block q − 2 of the level, finished when block q − 1 ended.
    for (size_t l = 1; l < levels.size(); ++l)
    {
        auto& level = *levels[l];
        const auto size = level.shape.size;
        const auto period = chunkStart / size;
        const auto* output = level.outputOf (period - 2);
        const auto at = size + static_cast<int> (chunkStart - period * size);

        for (int i = 0; i < n; ++i)
        {
            left[i] += output[at + i];
            right[i] += output[2 * size + at + i];
        }

        if (isDual (level, period - 2))
        {
            const auto* delta = level.deltaOf (period - 2);
            for (int i = 0; i < n; ++i)
            {
                const auto w = fadeWeight (chunkStart + i);
                left[i] += w * delta[at + i];
                right[i] += w * delta[2 * size + at + i];
            }
        }
    }

    if (filled == headSize)
        completeHeadBlock();
}

void PartitionedConvolver::completeHeadBlock() noexcept
{
    if (exchangeState.load (std::memory_order_acquire) == handedOver)
        startExchange();

    auto& head = *levels.front();
    const auto next = headBlock + 1;
    const auto dual = isDual (head, next);

    std::fill (headTail.data(), headTail.data() + headTail.size(), 0.0f);
    if (dual)
    {
        std::fill (headTailDelta.data(), headTailDelta.data() + headTailDelta.size(), 0.0f);
        std::fill (headScratch.data(), headScratch.data() + headScratch.size(), 0.0f);
    }

    for (int input = 0; input < getNumInputs(); ++input)
    {
        const auto i = static_cast<size_t> (input);
        const auto both = dual && changing[i] != 0;

        for (int j = 1; j < head.shape.count; ++j)
        {
            const auto* spectrum = head.spectrum (input, next - j);
            if (both)
            {
                accumulate (spectrum, *responses[i], 0, j, headScratch.data(), head.bins, head.shape.size);
                accumulate (spectrum, *exchangeSlot[i], 0, j, headTailDelta.data(), head.bins, head.shape.size);
            }
            else
            {
                accumulate (spectrum, responseFor (input, head, next), 0, j, headTail.data(), head.bins, head.shape.size);
            }
        }
    }

    if (dual)
        foldOld (headTail.data(), headTailDelta.data(), headScratch.data(), headTail.size());

    for (size_t l = 1; l < levels.size(); ++l)
        runLevelStep (*levels[l], l);

    headBlock = next;
    filled = 0;

    finishExchangeIfDone();
}

/** One share of a level's work, run when a head block ends. The level's block m is complete when
    its period m + 1 begins; during that period each head block transforms and accumulates a
    share of the inputs, and the last shares make the two ears' inverse transforms, ready for
    period m + 2. */
void PartitionedConvolver::runLevelStep (Level& level, size_t levelIndex) noexcept
{
    const auto numInputs = getNumInputs();
    const auto size = level.shape.size;
    const auto bins = level.bins;
    const auto step = static_cast<int> (headBlock % level.steps);
    const auto block = headBlock / level.steps - 1;

    if (step == 0)
    {
        level.computingDual = isDual (level, block);
        std::fill (level.accumulator.data(), level.accumulator.data() + level.accumulator.size(), 0.0f);

        if (level.computingDual)
            for (auto* buffer : { &level.accumulatorOld, &level.accumulatorDelta })
                std::fill (buffer->data(), buffer->data() + buffer->size(), 0.0f);
    }

    // The inverse transforms: both ears of the sum, and while exchanging both ears of new − old.
    const auto units = numInputs + (level.computingDual ? 4 : 2);
    const auto first = step * units / level.steps;
    const auto last = (step + 1) * units / level.steps;

    for (int unit = first; unit < last; ++unit)
    {
        if (unit < numInputs)
        {
            readFrame (unit, (block - 1) * size, 2 * size, 2 * size, frame.data());
            auto* spectrum = level.spectrum (unit, block);
            level.fft.forward (frame.data(), spectrum, spectrum + bins);
            pack (spectrum, spectrum + bins, size);

            const auto i = static_cast<size_t> (unit);
            if (level.computingDual && changing[i] != 0)
            {
                for (int j = 0; j < level.shape.count; ++j)
                {
                    accumulate (level.spectrum (unit, block - j), *responses[i], levelIndex, j, level.accumulatorOld.data(), bins, size);
                    accumulate (level.spectrum (unit, block - j), *exchangeSlot[i], levelIndex, j, level.accumulatorDelta.data(), bins, size);
                }
            }
            else
            {
                const auto& response = responseFor (unit, level, block);
                for (int j = 0; j < level.shape.count; ++j)
                    accumulate (level.spectrum (unit, block - j), response, levelIndex, j, level.accumulator.data(), bins, size);
            }
        }
        else
        {
            const auto transform = unit - numInputs;
            const auto ear = transform % 2;
            const auto isDelta = transform >= 2;

            if (transform == 0 && level.computingDual)
                foldOld (level.accumulator.data(), level.accumulatorDelta.data(), level.accumulatorOld.data(), level.accumulator.size());

            auto* spectrum = (isDelta ? level.accumulatorDelta : level.accumulator).data() + 2 * ear * bins;
            unpack (spectrum, spectrum + bins, size);
            level.fft.inverse (spectrum, spectrum + bins, (isDelta ? level.deltaOf (block) : level.outputOf (block)) + 2 * ear * size);
        }
    }
}

} // namespace quorvane
