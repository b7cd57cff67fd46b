#pragma once

#include "model/SpeakerLayout.h"

#include <atomic>
#include <span>
#include <utility>

namespace quorvane
{

/** Solo/mute state of every speaker of every layout. */
class ISpeakerActivityProvider
{
public:
    /** One speaker of one layout. `active` is written by the message thread, `gainLevel` glides
        towards it on the audio thread. */
    struct SpeakerActivity
    {
        Speaker speaker;
        std::atomic<bool> active { false };
        std::atomic<float> gainLevel { 0.0f };
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void activityChanged (SpeakerLayoutID layoutId) = 0;
    };

    virtual void addSpeakerActivityListener (Listener* listener) = 0;
    virtual void removeSpeakerActivityListener (Listener* listener) = 0;
    virtual bool isActive (SpeakerLayoutID layoutId, SpeakerID speakerId) const = 0;
    virtual std::span<const SpeakerActivity> getSpeakerActivities (SpeakerLayoutID layoutId) const = 0;

protected:
    // Owners destroy the concrete manager, never through this interface.
    ~ISpeakerActivityProvider() = default;
};

class ISpeakerActivityController : public ISpeakerActivityProvider
{
public:
    virtual void setSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) = 0;
    virtual void addSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) = 0;
    virtual void toggleSolo (SpeakerLayoutID layoutId, SpeakerID speakerId) = 0;
    virtual std::span<SpeakerActivity> getMutableSpeakerActivities (SpeakerLayoutID layoutId) = 0;

    /** Advances one record's gain by one block of `numSamples` at `sampleRate`, so that a full
        0↔1 change takes 100 ms. Returns the gain before and after. Audio thread; lock- and
        allocation-free. */
    virtual std::pair<float, float> updateGainLevel (SpeakerActivity& record, double sampleRate, int numSamples) = 0;

protected:
    ~ISpeakerActivityController() = default;
};

} // namespace quorvane
