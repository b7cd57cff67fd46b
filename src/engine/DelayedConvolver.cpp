#include "engine/DelayedConvolver.h"

#include <stdexcept>

namespace quorvane
{

void DelayedConvolver::prepare (std::vector<std::shared_ptr<const ResponseSpectra>> responses, int delayInSamples, int maximumBlockSize)
{
    const auto head = responses.empty() ? 1 : responses.front()->getScheme().getHeadSize();
    if (head > delayInSamples || delayInSamples % head != 0)
        throw std::invalid_argument ("The delay must be a whole number of head blocks.");

    const auto inputs = static_cast<int> (responses.size());
    engine.prepare (std::move (responses));
    delay = delayInSamples;
    chunk = head;

    // Input: what the next chunk reads (from delay samples back) up to the newest block. Output:
    // a chunk ahead plus a block. Both whole numbers of chunks, so a chunk never wraps.
    const auto block = std::max (1, maximumBlockSize);
    const auto chunksFor = [this] (int samples) { return (samples + chunk - 1) / chunk * chunk; };
    inputRing.setSize (std::max (1, inputs), chunksFor (delay + block + chunk));
    outputRing.setSize (2, chunksFor (block + chunk) + chunk);
    chunkInputs.assign (static_cast<size_t> (inputs), nullptr);
    reset();
}

void DelayedConvolver::reset() noexcept
{
    engine.reset();
    inputRing.clear();
    outputRing.clear();
    inputWritten = outputProduced = outputRead = 0;
}

void DelayedConvolver::process (const float* const* inputs, float* left, float* right, int n) noexcept
{
    const auto inputLength = inputRing.getNumSamples();
    const auto at = static_cast<int> (inputWritten % inputLength);
    const auto first = std::min (n, inputLength - at);
    for (int i = 0; i < engine.getNumInputs(); ++i)
    {
        auto* ring = inputRing.getWritePointer (i);
        std::copy (inputs[i], inputs[i] + first, ring + at);
        std::copy (inputs[i] + first, inputs[i] + n, ring);
    }
    inputWritten += n;

    // A chunk for output times [p, p + chunk) reads input from p − delay on, all written by now
    // since chunk ≤ delay. Before the first sample the ring holds silence.
    const auto outputLength = outputRing.getNumSamples();
    while (outputProduced < outputRead + n)
    {
        const auto start = outputProduced - delay;
        const auto from = static_cast<int> (((start % inputLength) + inputLength) % inputLength);
        for (int i = 0; i < engine.getNumInputs(); ++i)
            chunkInputs[static_cast<size_t> (i)] = inputRing.getReadPointer (i) + from;

        const auto to = static_cast<int> (outputProduced % outputLength);
        engine.process (chunkInputs.data(), outputRing.getWritePointer (0) + to, outputRing.getWritePointer (1) + to, chunk);
        outputProduced += chunk;
    }

    const auto from = static_cast<int> (outputRead % outputLength);
    const auto part = std::min (n, outputLength - from);
    juce::FloatVectorOperations::add (left, outputRing.getReadPointer (0) + from, part);
    juce::FloatVectorOperations::add (right, outputRing.getReadPointer (1) + from, part);
    if (part < n)
    {
        juce::FloatVectorOperations::add (left + part, outputRing.getReadPointer (0), n - part);
        juce::FloatVectorOperations::add (right + part, outputRing.getReadPointer (1), n - part);
    }
    outputRead += n;
}

} // namespace quorvane
