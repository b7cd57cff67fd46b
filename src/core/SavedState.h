#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace quorvane
{

class HeadTracker;
class ListenerSetup;
class SpeakerActivityManager;

/** What a host stores with its project: JUCE's binary XML wrapper around a "PluginState" element
    with the program's version and four XML texts, "ConfigState" (the skin), "ProcessorState"
    (the parameters), "SpeakerActivity" (solo/mute) and "ListenerState" (the listener's HRTF file
    and headphone correction, a "LISTENER" element, holding the head tracker's settings as a
    "TRACKER" element). A state without "ListenerState", or with one that cannot be read,
    restores the built-in set without correction; one without a readable "TRACKER" restores the
    tracker's defaults; the other parts are restored whatever becomes of them. "TRACKER" sits
    inside "LISTENER", which stays the document's root, so that versions that know no tracker
    still read the listener of a project saved with one.

    Reading is separate from restoring, so that a state can be checked and parsed on the host's
    thread and its parameter values put in force there, while the parts that JUCE's value trees
    and their listeners need are restored on the message thread.

    Decisions of its own:
    - A block over 256 KiB (real ones are under 40 KB), or a document in it or in any of its
      parts nested more than 16 elements deep (real ones nest three), is refused whole: JUCE's XML
      reader recurses once per level, and slows down with the square of an attribute's length.
    - A block shorter than its own header announces (a cut-off state) is refused whole, where
      JUCE's lenient XML reader would return the parts before the cut.
    - A part whose XML element is not of the expected kind is skipped like an unparsable one.
    - A saved parameter value that is not a number leaves its parameter as it was: handed on,
      JUCE would read such text as 0 (full gain, or another layout, from a text nobody wrote). */
class SavedState
{
public:
    /** The parsed parts of a state block; a part that is missing or unusable is null. */
    struct Parts
    {
        std::unique_ptr<juce::XmlElement> config;
        std::unique_ptr<juce::XmlElement> parameters;
        std::unique_ptr<juce::XmlElement> activity;
        std::unique_ptr<juce::XmlElement> listener;
        std::unique_ptr<juce::XmlElement> tracker;
    };

    /** The type of the per-instance configuration tree that "ConfigState" holds. */
    inline static const juce::Identifier configStateType { "ConfigState" };

    SavedState (juce::ValueTree& configState, juce::AudioProcessorValueTreeState& apvts, SpeakerActivityManager& activity,
                ListenerSetup& listener, HeadTracker& tracker);

    /** The state block of the current configuration, parameters and solo/mute. With `pending`,
        the state as it will be once that restore has run: its configuration and parameter tree
        with the values in force now (applyValues put its own in force, and the host may have
        changed some since). */
    juce::MemoryBlock write (const Parts* pending = nullptr) const;

    /** The parts of `block`, or nothing when the block is refused whole. Any thread. */
    std::optional<Parts> read (const juce::MemoryBlock& block) const;

    /** Puts the saved parameter values in force, loads solo/mute and starts making the saved
        listener's responses. Any thread: parameter values and solo/mute flags are atomics, and a
        parameter's listeners are the same ones that host automation reaches from any thread. */
    void applyValues (const Parts& parts) const;

    /** The whole restore: configuration, the parameter tree, solo/mute, the listener and the
        head tracker's settings. Message thread.
        With `valuesInForce` (applyValues ran when the state was set), the parameter values and
        solo/mute in force now are kept: anything the host or the user changed since the state
        was set is newer than the state. */
    void restore (const Parts& parts, bool valuesInForce) const;

private:
    juce::ValueTree& configState;
    juce::AudioProcessorValueTreeState& apvts;
    SpeakerActivityManager& speakerActivity;
    ListenerSetup& listener;
    HeadTracker& tracker;
};

} // namespace quorvane
