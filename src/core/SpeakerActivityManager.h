#pragma once

#include "core/ISpeakerActivityProvider.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <vector>

namespace quorvane
{

/** Solo/mute state of every speaker of every layout, kept for all layouts at once so that each
    layout remembers its own state across layout switches.

    The map is filled once in the constructor and never changes shape, so the audio thread reads
    it without a lock and references to records stay valid for the manager's lifetime. The
    message thread writes `active`; the audio thread moves `gainLevel` towards it. Listener
    registration, solo operations and notification belong to the message thread.

    An operation given a layout outside the catalogue (only SpeakerLayoutID::Invalid can be)
    finds no records: solo operations do nothing but notify, the span getters return empty
    spans, and isActive and getMutableSpeakerActivity throw like for an unknown speaker. */
class SpeakerActivityManager final : public ISpeakerActivityController
{
public:
    SpeakerActivityManager();
    ~SpeakerActivityManager();

    void addSpeakerActivityListener (Listener* listener) override;
    void removeSpeakerActivityListener (Listener* listener) override;

    /** Throws std::runtime_error when the layout has no such speaker. */
    bool isActive (SpeakerLayoutID layoutId, SpeakerID speakerId) const override;
    std::span<const SpeakerActivity> getSpeakerActivities (SpeakerLayoutID layoutId) const override;

    void setSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) override;
    void addSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) override;
    void toggleSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) override;

    /** Audio thread: a lookup in the fixed map, no lock, no allocation. */
    std::span<SpeakerActivity> getMutableSpeakerActivities (SpeakerLayoutID layoutId) override;

    /** A sample rate that is not positive leaves the gain where it is. */
    std::pair<float, float> updateGainLevel (SpeakerActivity& record, double sampleRate, int numSamples) override;

    /** Throws std::runtime_error when the layout has no such speaker. */
    SpeakerActivity& getMutableSpeakerActivity (SpeakerLayoutID layoutId, SpeakerID speakerId);

    /** The "SPEAKER-ACTIVITY" element: every layout with every speaker's on/off flag. */
    std::unique_ptr<juce::XmlElement> save() const;

    /** Applies the flags of a saved element. Unknown layouts and speakers are skipped, an element
        of another name is ignored, and whatever the element does not mention keeps its state.
        Gains follow through their usual fade; listeners are not notified (load may run on any
        thread). Null is ignored. */
    void load (const juce::XmlElement* element);

    /** Message thread: tells the listeners that the layout's state changed other than through a
        solo operation (after a load). */
    void notify (SpeakerLayoutID layoutId);

private:
    using ActivityList = std::vector<SpeakerActivity>;

    ActivityList* findList (SpeakerLayoutID layoutId) const;

    std::map<SpeakerLayoutID, std::unique_ptr<ActivityList>> activities;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeakerActivityManager)
};

} // namespace quorvane
