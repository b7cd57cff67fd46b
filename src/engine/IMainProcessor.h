#pragma once

#include "core/ISpeakerActivityProvider.h"
#include "engine/EngineSettings.h"
#include "engine/ProcessorBase.h"
#include "engine/ResponseSet.h"
#include "model/SpeakerLayout.h"

#include <memory>

namespace quorvane { class EarlyResponseGrid; class IDirectionalSource; }

namespace quorvane
{

/** A single input bus of `numInputChannels` and a single output bus of `numOutputChannels`,
    each JUCE's canonical set for that count (mono, stereo, LCR, quad, 5.0, 5.1, 7.0, 7.1, else
    that many discrete channels; 0 gives a bus without channels). */
juce::AudioProcessor::BusesLayout createCanonicalBusesLayout (int numInputChannels, int numOutputChannels);

/** The engine for one fixed loudspeaker layout, as the layout-switching wrapper owns and drives
    it: prepareToPlay, processBlock, releaseResources, destruction. */
class IMainProcessor : public ProcessorBase
{
public:
    /** Solo/mute and master gain at their targets at once, without their fades: for an engine
        built where nothing has been heard yet (preparation, an offline block), whose first
        sample must be at full level. Never concurrently with processBlock. */
    virtual void startAtTargetGains() noexcept = 0;

    /** The settings for the blocks from now on. Called by the owner before processBlock, on the
        same thread. */
    virtual void setSettings (const EngineSettings& settings) noexcept = 0;

    /** Off the audio thread, while it plays: crossfades to `responses` (its layout's, one pair
        per speaker) over `fadeSeconds` instead of rebuilding. False when it cannot (not
        prepared, an exchange under way, longer responses than the running ones): then the owner
        rebuilds. */
    virtual bool exchangeResponses (ResponseSet /*responses*/, double /*fadeSeconds*/) { return false; }

    /** Whether it was built to follow the head. */
    virtual bool followsHead() const noexcept { return false; }
};

/** A parent processor that a host can bypass. While it is bypassed the engine renders as with
    "ZEM On" off (the same crossfade to the dry pair), without touching that parameter, so the
    host's bypass never reaches the saved state. Read on the audio thread. */

class IMainProcessorFactory
{
public:
    virtual ~IMainProcessorFactory() = default;

    /** `controller` supplies the solo/mute gains; `layout` is the main processor's bus layout;
        `id` the loudspeaker layout it renders. */
    virtual std::unique_ptr<IMainProcessor> create (ISpeakerActivityController* controller,
                                                    const juce::AudioProcessor::BusesLayout& layout,
                                                    SpeakerLayoutID id) = 0;

    /** Where the responses of the engines made from now on come from. */
    virtual void setResponseSource (std::shared_ptr<const IResponseSource> source) = 0;

    /** The early parts the engines made from now on follow the head with; null: they do not. */
    virtual void setHeadTrackingGrid (std::shared_ptr<const EarlyResponseGrid> /*grid*/) {}

    /** What makes early parts for the current source's responses; null when nothing can. */
    virtual std::shared_ptr<const IDirectionalSource> getDirectionalSource() const { return nullptr; }
};

} // namespace quorvane
