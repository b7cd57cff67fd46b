#pragma once

#include "engine/ResponseSet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quorvane
{

/** What a listener chose to hear the room through: their own HRTF file (SOFA) and a headphone
    correction, each with the SHA-256 of the content chosen, so that a project reopened with a
    file that has changed since is noticed. Empty paths: the built-in set, no correction. */
struct ListenerChoice
{
    juce::String hrtfFile, hrtfSha256;
    juce::String headphoneEqFile, headphoneEqSha256;

    bool usesBuiltInSet() const noexcept { return hrtfFile.isEmpty(); }
    bool hasHeadphoneEq() const noexcept { return headphoneEqFile.isNotEmpty(); }
    bool isDefault() const noexcept { return usesBuiltInSet() && ! hasHeadphoneEq(); }

    bool operator== (const ListenerChoice& other) const noexcept;
    bool operator!= (const ListenerChoice& other) const noexcept { return ! operator== (other); }

    /** The saved form: a "LISTENER" element with the attributes "hrtfFile", "hrtfSha256",
        "headphoneEqFile" and "headphoneEqSha256". */
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** Null, or an element that is not "LISTENER", gives the default choice. */
    static ListenerChoice fromXml (const juce::XmlElement* element);
};

/** Making the responses of a listener's choice, on a thread of its own: reading and checking the
    files, generating every speaker of the catalogue at the session's rate from the HRTF set,
    and folding the headphone correction in. What is made is shared: a second request for the
    same contents at the same rate, from this instance or another, gets the same responses
    without making them again while any instance still uses them.

    A choice with a stated hash whose file now hashes differently (or is missing) fails, with the
    reason; the caller keeps playing what it played. */
class ListenerResponseJob
{
public:
    enum class State { working, ready, failed };

    /** Starts making the responses for `choice` at `sampleRate`. */
    ListenerResponseJob (ListenerChoice choice, double sampleRate);
    /** Cancels the work and waits for its thread (a generation stops between two speakers). */
    ~ListenerResponseJob();

    ListenerResponseJob (const ListenerResponseJob&) = delete;
    ListenerResponseJob& operator= (const ListenerResponseJob&) = delete;

    State getState() const noexcept { return state.load(); }
    /** 0 … 1 */
    double getProgress() const noexcept { return progress.load(); }
    /** True once it is ready or has failed. */
    bool waitUntilDone (int milliseconds) const;

    /** Once ready: every layout's responses. */
    std::shared_ptr<const IResponseSource> getResponses() const;
    /** The choice asked for, with the hashes of the contents read. */
    ListenerChoice getChoice() const;
    /** One line: why it failed, or what the user should know about a set that loaded (a set
        that lacks the directions of some speakers, ears its metadata names the other way). */
    juce::String getMessage() const;
    double getSampleRate() const noexcept { return sampleRate; }

private:
    void run();

    const double sampleRate;
    std::atomic<State> state { State::working };
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> cancelled { false };
    juce::WaitableEvent done { true };

    mutable std::mutex resultMutex; // guards the four below, written once by the job's thread
    ListenerChoice choice;
    std::shared_ptr<const IResponseSource> responses;
    juce::String message;

    std::thread thread;
};

/** Why a listener's choice cannot be made into responses: one line that names the file. */
class ListenerChoiceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** Reads and checks the files of `choice` the way a ListenerResponseJob does before it makes
    anything, for a caller that wants to know at once (the command-line renderer): the same
    checks of presence, size and stated hash, the HRTF file read as a set, the correction read
    at `sampleRate`. Returns the choice with the hashes of the contents read; throws
    ListenerChoiceError. Reads the set but makes no responses. */
ListenerChoice checkListenerChoice (const ListenerChoice& choice, double sampleRate);

/** The SHA-256 of a file's content as 64 lower-case hex digits; empty if it cannot be read. */
juce::String sha256OfFile (const juce::File& file);

} // namespace quorvane
