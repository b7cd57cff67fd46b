#pragma once

#include "engine/BinauralProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

namespace quorvane::test
{

using ConvolverList = std::vector<std::unique_ptr<juce::dsp::Convolution>>;

/** Two live juce::dsp::Convolution engines per speaker (left ear of speaker 0, right ear of
    speaker 0, …), each holding its response at the response's own rate, so that JUCE converts
    it to `sampleRate` itself. */
ConvolverList createConvolvers (const ResponseSet& responses, double sampleRate, int maximumBlockSize);

/** The renderer on two JUCE convolution engines per speaker, as the program rendered before its
    partitioned engine: slower, and independent of it, so the tests and benchmarks check the
    partitioned engine against it. */
std::unique_ptr<BinauralProcessor> createReferenceBinauralProcessor (ResponseSet responses);

} // namespace quorvane::test
