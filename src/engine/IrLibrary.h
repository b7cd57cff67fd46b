#pragma once

#include "engine/ResponseSet.h"
#include "model/SpeakerLayout.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane
{

/** Names one embedded impulse-response file. The bytes are static; this owns nothing. */
struct IrBinaryMetaData
{
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
};

using IrBinaryList = std::vector<IrBinaryMetaData>;

/** Frames read from every response file; a shorter file is padded with silence. */
inline constexpr int irResponseLength = 32768;

/** Number of layouts that have an impulse-response list (every layout but Invalid). */
inline constexpr int numIrLayouts = 42;

/** One list per layout, indexed by the integer value of SpeakerLayoutID. Generated at build time
    next to the embedded files, so that a list and the files it names can never disagree. */
extern const std::array<std::reference_wrapper<const IrBinaryList>, numIrLayouts> irBinaryLayoutTable;

/** The impulse responses of a layout, in the layout's speaker order.
    Throws std::runtime_error("Invalid SpeakerLayoutID is specified.") for anything but 0 … 41. */
const IrBinaryList& GetIRBinaryListOf (SpeakerLayoutID id);

/** The name under which the response cache shares an embedded response: equal bytes, wherever
    they are stored, give equal keys. */
std::string embeddedResponseKey (const IrBinaryMetaData& ir);

/** The one decoder of embedded responses: both ears, exactly irResponseLength frames (a shorter
    file is padded with silence), at the file's own rate, taken as measured (neither normalised
    nor trimmed: the level between speakers and the onset delay are part of the response).
    Data that no registered format can decode, or that states no sample rate, is an error of the
    build, not something to run with: it throws std::runtime_error ("Impulse response cannot be
    decoded."). */
std::shared_ptr<const EarResponses> decodeEmbeddedResponse (const IrBinaryMetaData& ir);

} // namespace quorvane
