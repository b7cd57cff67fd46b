#pragma once

#include "engine/RealFft.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane
{

/** One run of equal partitions: `count` partitions of `size` samples, the first at `offset`. */
struct PartitionLevel
{
    int size = 0;
    int offset = 0;
    int count = 0;

    bool operator== (const PartitionLevel&) const = default;
};

/** How responses are cut for zero-latency rendering in head blocks of `headSize` samples.

    The head level (partitions of the head size from sample 0) is convolved in every host call.
    Every further level has partitions four times as long as the one before and starts at twice
    its own partition size: its input block is complete one partition before its output is due,
    so its work can be spread evenly over the head blocks of that partition. Larger partitions
    cost fewer transforms per sample; the growth stops at a fixed size, beyond which transforms
    get dearer than the extra multiply-accumulates they save. */
class PartitionScheme
{
public:
    PartitionScheme() = default;

    /** Covers `length` samples (at least one head partition). `headSize`: a power of two. */
    static PartitionScheme make (int headSize, int length);

    /** Head partitions only: `length` samples in partitions of `headSize`. Dearer per sample
        than make() for long responses, but an exchange fades in from the next head block, with
        no later level's lead: for the short responses that follow a moving head. */
    static PartitionScheme uniform (int headSize, int length);

    /** The head size used for hosts that announce blocks of up to `maximumBlockSize`. */
    static int headSizeFor (int maximumBlockSize) noexcept;

    int getHeadSize() const noexcept { return levels.empty() ? 0 : levels.front().size; }
    /** Samples covered by all partitions together. */
    int getLength() const noexcept;
    /** Level 0 is the head. */
    const std::vector<PartitionLevel>& getLevels() const noexcept { return levels; }

    bool operator== (const PartitionScheme&) const = default;

private:
    std::vector<PartitionLevel> levels;
};

/** One response pair (left and right ear), transformed partition by partition for one scheme and
    scaled for the unnormalised inverse transform. Immutable once built, so one instance serves
    every renderer of the process that uses the same response at the same rate and scheme. */
class ResponseSpectra
{
public:
    /** `left` and `right` hold `length` samples each; samples past the scheme's length are
        dropped, missing ones are zero. */
    ResponseSpectra (const float* left, const float* right, int length, const PartitionScheme& scheme);

    const PartitionScheme& getScheme() const noexcept { return scheme; }

    /** Partition `index` of `level`: left real, left imaginary, right real, right imaginary, each
        alignedLength (size + 1) floats, where size is the level's partition size. */
    const float* getPartition (size_t level, int index) const noexcept;
    /** Whether that partition's samples are all zero in both ears, so that it adds nothing. */
    bool isSilent (size_t level, int index) const noexcept;

    size_t getMemorySize() const noexcept { return data.size() * sizeof (float); }

private:
    PartitionScheme scheme;
    std::vector<size_t> levelStarts;
    std::vector<size_t> firstPartitions; // per level: the index of its first partition in `silent`
    std::vector<char> silent;
    AlignedFloats data;
};

/** Convolves N inputs, each with its own response pair, and sums them into two ears, with no
    latency and for any number of samples per call: uniform partitioned convolution in the
    frequency domain per level of the scheme, each input transformed once per partition and kept
    in a frequency-domain delay line, multiplied and accumulated into the two ear spectra, two
    inverse transforms per level.

    A call that ends inside a head block recomputes that block's transform from the samples seen
    so far, so short and odd host blocks cost more per sample but stay exact. The later levels'
    work is spread evenly over the head blocks, one share per completed head block, so that no
    host block carries a level's whole cost; all work happens on the calling thread, in an order
    fixed by the sample count alone, so equal input gives bit-identical output.

    Responses can be exchanged while audio runs (exchange): each input keeps its frequency-domain
    history, and the output crossfades from the convolution with the old responses to the one
    with the new: y = (1 − w)·(h_old ∗ x) + w·(h_new ∗ x), w rising linearly from 0 to 1 over the
    fade. Every level keeps computing its outputs ahead of time, so the fade starts once each
    level's first block computed with both responses is due: at most two partitions of the largest
    level after the next head block (about 85 ms at 48 kHz for a full room response; only the
    head level's block for responses shorter than the head level). While a level block is
    computed with both, the inputs that change cost two multiply-accumulates instead of one and
    the level two more inverse transforms; nothing else changes. The audio thread takes the new
    responses and hands the old ones back by swapping pointers, so it never frees or allocates;
    the old ones are released by the next exchange, prepare or destruction. */
class PartitionedConvolver
{
public:
    PartitionedConvolver();
    ~PartitionedConvolver();

    /** Allocates everything for one input per response; all responses must share one scheme.
        Starts from silence. Not on the audio thread. */
    void prepare (std::vector<std::shared_ptr<const ResponseSpectra>> responses);

    /** Back to the state after prepare (silent history); keeps all memory. An exchange under
        way, or handed over and not yet started, completes at once. */
    void reset() noexcept;

    /** Off the audio thread: the responses of the inputs whose entry in `incoming` (one per input)
        is not null come in over `fadeSamples` (at least 1), starting at the first head block
        the audio thread begins after this call plus the levels' lead (see the class). Returns
        false, changing nothing, while the previous exchange is still under way: call again
        later. Throws std::invalid_argument for a response of another scheme or a wrong count. */
    bool exchange (const std::vector<std::shared_ptr<const ResponseSpectra>>& incoming, int fadeSamples);

    /** On the audio thread: the same as exchange() for responses of this scheme that the caller
        keeps alive elsewhere for as long as this convolver exists (a table they come from), so
        that taking them and letting the old ones go never frees memory here. `incoming` has one
        entry per input. False while an exchange is under way. */
    bool exchangeNow (const std::vector<std::shared_ptr<const ResponseSpectra>>& incoming, int fadeSamples) noexcept;

    /** Whether an exchange has been handed over and has not yet completed. Any thread. */
    bool isExchanging() const noexcept;

    /** The sample positions (counted from prepare or reset) between which the last exchange
        crossfaded, or {-1, -1} before the first. Audio thread, or while it is not running. */
    std::pair<std::int64_t, std::int64_t> getLastFadeWindow() const noexcept { return { fadeStart, fadeEnd }; }

    int getNumInputs() const noexcept { return static_cast<int> (responses.size()); }
    const PartitionScheme& getScheme() const noexcept { return scheme; }

    /** Replaces `left` and `right` (numSamples each) with the sum of all inputs convolved with their
        responses. `inputs` has getNumInputs() channels. Never allocates, locks or throws. */
    void process (const float* const* inputs, float* left, float* right, int numSamples) noexcept;

    /** Bytes this instance owns (the shared responses not included). */
    size_t getMemorySize() const noexcept;

private:
    struct Level;

    void processChunk (const float* const* inputs, int offset, float* left, float* right, int n) noexcept;
    void completeHeadBlock() noexcept;
    void runLevelStep (Level& level, size_t levelIndex) noexcept;
    void readFrame (int input, std::int64_t start, int length, int valid, float* destination) const noexcept;
    void startExchange() noexcept;
    void finishExchangeIfDone() noexcept;
    void commitExchange() noexcept;
    const ResponseSpectra& responseFor (int input, const Level& level, std::int64_t block) const noexcept;
    bool isDual (const Level& level, std::int64_t block) const noexcept;
    float fadeWeight (std::int64_t position) const noexcept;

    std::vector<std::shared_ptr<const ResponseSpectra>> responses;

    // The exchange slot: filled by exchange() while idle, taken by the audio thread, which swaps
    // the old responses into it when the fade is over.
    enum ExchangeState : int { idle, handedOver, running, finished };
    std::atomic<int> exchangeState { idle };
    std::vector<std::shared_ptr<const ResponseSpectra>> exchangeSlot;
    int exchangeFade = 1;
    std::vector<char> changing; // per input, audio thread: its response is being exchanged
    std::int64_t fadeStart = -1, fadeEnd = -1;

    AlignedFloats headSumDelta;    // both ears: Σ changing (new − old) · x, this head block
    AlignedFloats headTailDelta;   // the same for the later head partitions
    AlignedFloats headScratch;     // changing inputs with their old responses
    AlignedFloats headOutputDelta;
    PartitionScheme scheme;
    std::vector<std::unique_ptr<Level>> levels;

    AlignedFloats history;  // per input: the last ringLength samples
    int ringLength = 0;
    AlignedFloats frame;    // one transform's input
    AlignedFloats headSum;  // per ear: the head's spectrum of the current block
    AlignedFloats headTail; // per ear: the head partitions after the first, for the current block
    AlignedFloats headOutput;

    std::int64_t headBlock = 0; // index of the head block being filled
    int filled = 0;             // samples of it seen so far
};

} // namespace quorvane
