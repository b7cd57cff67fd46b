#pragma once

#include "engine/IrLibrary.h"
#include "engine/PartitionedConvolver.h"

#include <memory>
#include <vector>

namespace quorvane
{

/** The responses of `list` converted to `sampleRate` and transformed for zero-latency rendering
    in head blocks of `headSize` samples, in list order, all with one partition scheme.

    Each distinct response (equal bytes, wherever they are stored) is decoded and converted once
    per rate and transformed once per scheme; the results are shared by every renderer of the
    process that holds them and are released with the last one. The conversion is the one the
    reference engines apply (JUCE's resampler, then the rate ratio as gain), so both renderers hear
    the same responses.

    Throws std::runtime_error ("Impulse response cannot be decoded.") for data that no registered
    format reads. Not for the audio thread: it decodes, allocates and locks. */
std::vector<std::shared_ptr<const ResponseSpectra>> getResponseSpectra (const IrBinaryList& list,
                                                                        double sampleRate,
                                                                        int headSize);

} // namespace quorvane
