#pragma once

#include "engine/IGracefulUpdatableProcessor.h"
#include "engine/ListenerResponses.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>
#include <optional>

namespace quorvane
{

/** One instance's listener: which HRTF set and headphone correction it renders through, the
    responses being made for a new choice, and what the editor tells the user about it.

    - A choice the user makes plays once its responses are made; until then, and for good if they
      cannot be made (the editor shows why in one line), the previous responses keep playing and
      the saved choice stays the previous one.
    - A restored choice is saved as it was restored. If its files are missing or have changed,
      the built-in set plays, the stored paths are kept, and the editor says so until the user
      chooses again.
    - New responses come in through the engine's crossfade (no fade to silence); in non-realtime
      processing, work under way is waited for before the next block and put in force at once,
      so an offline bounce right after loading renders with the listener's set from its first
      sample.
    - A new session rate makes the responses again at that rate; the old ones play meanwhile,
      converted by the engine. */
class ListenerSetup final : public juce::ChangeBroadcaster,
                            private juce::Timer
{
public:
    struct Status
    {
        juce::String hrtfName;        ///< "Built-in", or the file's name
        juce::String headphoneEqName; ///< "None", or the file's name
        bool working = false;         ///< responses are being made
        double progress = 0.0;        ///< 0 … 1, while working
        juce::String message;         ///< one line, or empty
        bool isError = false;         ///< the message says why something could not be used
    };

    /** Message thread. Responses are made once the session's rate is known (prepared()). */
    explicit ListenerSetup (IGracefulUpdatableMainProcessor& engine);
    ~ListenerSetup() override;

    /** Message thread. A file, or juce::File() for the built-in set / no correction; the other
        half of the choice stays what plays now (after a restore that could not be made, the
        built-in set without correction, whatever paths the project stored). */
    void chooseHrtf (const juce::File& file);
    void chooseHeadphoneEq (const juce::File& file);

    /** Any thread: a choice from a saved state (the default one for a state without any). */
    void restore (const ListenerChoice& restored);

    /** The choice to save. Any thread. */
    ListenerChoice getChoice() const;
    Status getStatus() const;

    /** Waits up to `milliseconds` for responses being made and puts finished ones in force at
        once. For non-realtime blocks; no-op when nothing is pending. */
    void finishPending (int milliseconds);

    /** After each preparation: responses made at another rate are made again at this one. */
    void prepared (double sampleRate);

private:
    ListenerChoice playingChoice() const; // what plays, or the user's choice being made
    void start (const ListenerChoice& wanted, bool restored);
    void install (bool immediately);
    void timerCallback() override;

    IGracefulUpdatableMainProcessor& engine;

    // Held from taking finished responses until the engine has them: an offline block's
    // finishPending must not find them taken by the message thread and render before the
    // engine has been handed them.
    std::mutex installMutex;
    mutable std::mutex mutex;                     // guards everything below
    double sessionRate = 0.0;                     // the last preparation's
    ListenerChoice saved;                         // what the project stores
    std::shared_ptr<ListenerResponseJob> job;     // the latest request, under way or done
    bool jobIsRestore = false;                    // it came from a saved state, not from the user
    std::shared_ptr<ListenerResponseJob> playing; // whose responses play; null: the built-in set
    bool builtInPlaying = true;
    juce::String message;
    bool messageIsError = false;
    std::optional<ListenerChoice> pendingUntilPrepared; // chosen before the session's rate was known
    Status lastStatus;                                   // message thread: what listeners were told

    JUCE_DECLARE_NON_COPYABLE (ListenerSetup)
};

} // namespace quorvane
