#pragma once

#include "engine/ResponseSet.h"
#include "engine/PartitionedConvolver.h"

#include <memory>
#include <vector>

namespace quorvane
{

/** The responses of `set` converted to `sampleRate` and transformed for zero-latency rendering
    in head blocks of `headSize` samples, in the set's order, all with one partition scheme.

    Each distinct response (by its key) is converted once per rate and transformed once per
    scheme; the results are shared by every renderer of the process that holds them and are
    released with the last one. The conversion is JUCE's resampler, then the rate ratio as gain
    (what juce::dsp::Convolution does with a response that is not normalised).

    The scheme covers the longest response, and at least `minimumLength` samples (to transform
    responses for an engine already running with longer ones).

    Throws std::runtime_error ("Impulse response cannot be decoded.") for a speaker without a
    usable response. Not for the audio thread: it allocates and locks. */
std::vector<std::shared_ptr<const ResponseSpectra>> getResponseSpectra (const ResponseSet& set,
                                                                        double sampleRate,
                                                                        int headSize,
                                                                        int minimumLength = 0);

/** A response converted to `sampleRate` the way getResponseSpectra converts it (both ears). Not
    for the audio thread. */
juce::AudioBuffer<float> convertToRate (const EarResponses& response, double sampleRate);

} // namespace quorvane
