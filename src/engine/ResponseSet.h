#pragma once

#include "model/SpeakerLayout.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane
{
class IDirectionalSource;

/** One speaker's left-ear and right-ear response, at the rate they were made for. Immutable once
    made, and shared by every set and renderer that uses it. */
struct EarResponses
{
    /** Names the content: two responses with one key are the same responses, so the response
        cache converts and transforms them once (built-in ones are named by their bytes). */
    std::string key;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> ears; ///< two channels: left, right
};

/** The responses a renderer plays for one loudspeaker layout: one pair per speaker, in the
    layout's speaker order. The renderer is handed a set; where it comes from (the embedded
    library, or responses made for a listener) is the caller's business. */
struct ResponseSet
{
    std::string identity; ///< the source and layout, for messages and sharing
    std::vector<std::shared_ptr<const EarResponses>> speakers;
};

/** Where the responses of every layout come from. */
class IResponseSource
{
public:
    virtual ~IResponseSource() = default;

    /** The set for `id`. Throws std::runtime_error for a layout the source has no responses for.
        Not for the audio thread. */
    virtual ResponseSet getResponseSet (SpeakerLayoutID id) const = 0;

    /** What makes the early parts of speakers in any direction as this source makes its own, for
        following the head; null when the source cannot. */
    virtual std::shared_ptr<const IDirectionalSource> getDirectionalSource() const { return nullptr; }
};

/** The embedded library's responses. Each distinct response is decoded once while any set holds
    it. */
std::shared_ptr<const IResponseSource> getBuiltInResponseSource();

/** The embedded library's set for `id`; throws std::runtime_error ("Invalid SpeakerLayoutID is
    specified.") for anything but a layout with responses. */
ResponseSet getBuiltInResponses (SpeakerLayoutID id);

} // namespace quorvane
