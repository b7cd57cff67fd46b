#pragma once

#include "model/SpeakerIds.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvane
{

/** One layout as the catalogue states it. Free of JUCE, so that the build tool that renders the
    impulse responses counts and names them from the same rows as the plug-in's layout chooser. */
struct LayoutDefinition
{
    SpeakerLayoutID id;
    const char* name;                ///< UTF-8 display name; also the parameter text and the saved-state key
    const char* responsePrefix;      ///< begins the name of each of the layout's responses
    std::vector<SpeakerID> speakers; ///< element i is fed by input channel i
    /** Speakers whose responses in this layout are not named after their badge. */
    std::vector<std::pair<SpeakerID, const char*>> responseLabels {};
};

/** Every layout but Invalid, in id order: numSpeakerLayouts rows. */
const std::vector<LayoutDefinition>& getLayoutDefinitions();

/** "<prefix>_<nn>_<label>" for the speaker at `position` (nn counts from 01; the label is the
    speaker's badge unless the layout renames it). Throws std::out_of_range past the last speaker. */
std::string responseStem (const LayoutDefinition& layout, std::size_t position);

} // namespace quorvane
