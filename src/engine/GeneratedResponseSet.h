#pragma once

#include "engine/ResponseSet.h"
#include "engine/generator/ResponseGenerator.h"

#include <string>

namespace quorvane
{

/** The renderer's set of a layout's generated responses, in the same order: speakers that share a
    response share one EarResponses. Each is keyed by its samples and rate, so the response cache
    converts and transforms equal responses once, whichever set they came from. `identity` names
    the source and layout for messages. Not for the audio thread. */
ResponseSet makeResponseSet (const GeneratedResponses& made, std::string identity);

} // namespace quorvane
