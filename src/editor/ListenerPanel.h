#pragma once

#include "core/ListenerSetup.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quorvane
{

/** What a file given to the listener panel is taken for, by its extension (any case). */
enum class ListenerFileKind
{
    hrtf,        ///< .sofa
    headphoneEq, ///< .txt (parametric), .wav (impulse response)
    other
};

ListenerFileKind listenerFileKindOf (const juce::File& file);

/** The listener panel: which HRTF set and headphone correction play, with buttons to choose a
    file or go back to the built-in set / no correction, a progress bar while responses are being
    made, and the setup's one-line message (in the skin's error colour when it says why a file
    could not be used).

    It lives on the message thread only: it follows the setup's change broadcasts, which come
    there, and the skin through "isDark" of the "ConfigState" tree, since it is drawn on the
    skin's bare background. Each line is a label of its own, so a change repaints only that line.

    A file that is not one of the two kinds, or several files at once, changes nothing and the
    message line says why, until the setup has something new to say or the user chooses again. */
class ListenerPanel : public juce::Component,
                      private juce::ChangeListener,
                      private juce::ValueTree::Listener
{
public:
    /** Both must outlive the panel. */
    ListenerPanel (ListenerSetup& setup, juce::ValueTree configState);
    ~ListenerPanel() override;

    /** A file chosen in a chooser or dropped on the window: a .sofa file chooses the HRTF set,
        a .txt or .wav file the headphone correction. */
    void choose (const juce::File& file);
    /** Dropped files: one file is chosen as by `choose`, anything else only explained. */
    void chooseFiles (const juce::StringArray& paths);

    void resized() override;

    juce::Label& getHrtfLine() { return hrtfLine; }
    juce::Label& getHeadphonesLine() { return headphonesLine; }
    juce::Label& getMessageLine() { return messageLine; }
    juce::TextButton& getLoadHrtfButton() { return loadHrtf; }
    juce::TextButton& getBuiltInButton() { return builtIn; }
    juce::TextButton& getLoadEqButton() { return loadEq; }
    juce::TextButton& getNoneButton() { return none; }
    juce::ProgressBar& getProgressBar() { return progressBar; }

    /** The chooser's pattern for each kind. */
    static const juce::String& getHrtfPatterns();
    static const juce::String& getHeadphoneEqPatterns();

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    void refresh();
    void applySkin();
    void layOutMessageRow();
    void say (const juce::String& refusal);
    void openChooser (const juce::String& title, const juce::String& patterns, const juce::String& current, bool forHrtf);

    ListenerSetup& setup;
    juce::ValueTree configState;

    juce::Label hrtfLine, headphonesLine, messageLine;
    juce::TextButton loadHrtf { juce::String::fromUTF8 ("Load HRTF\xe2\x80\xa6") };
    juce::TextButton builtIn { "Built-in" };
    juce::TextButton loadEq { juce::String::fromUTF8 ("Load EQ\xe2\x80\xa6") };
    juce::TextButton none { "None" };
    double progress = 0.0; // the progress bar reads it on its own timer
    juce::ProgressBar progressBar { progress };
    std::unique_ptr<juce::FileChooser> chooser;

    ListenerSetup::Status shown;
    juce::String refusal; // the panel's own message about a file it did not take

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenerPanel)
};

} // namespace quorvane
