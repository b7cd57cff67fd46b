#pragma once

#include "core/IConfigStateController.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

class ControlView;

/** Told when the control view's info or help button is pressed. */
class ControlViewListener
{
public:
    virtual void onInfoButtonPressed (ControlView* source) = 0;
    virtual void onHelpButtonPressed (ControlView* source) = 0;
};

/** The strip under the speaker picture: the skin switch with its caption "Mode", and the info and
    help buttons. The switch fires on press and flips "isDark" of the "ConfigState" tree; its
    picture follows the tree. The strip's artwork is part of the skin behind it.

    Laid out in a design space 377 wide; the switch is taller than the view and starts above it,
    so the view clips it. */
class ControlView : public juce::Component,
                    public juce::ValueTree::Listener
{
public:
    /** `configState` is a handle on the processor's tree; `configWriter` writes to that tree. */
    ControlView (juce::AudioProcessorValueTreeState& apvts, juce::ValueTree configState, IConfigStateController& configWriter);
    ~ControlView() override;

    /** A null pointer or a listener already present is ignored. */
    void addListener (ControlViewListener* listener);
    void removeListener (ControlViewListener* listener);

    void updateSkinModeButtonAppearance();

    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    juce::Label& getSkinModeLabel() { return lblSkinMode; }
    juce::ImageButton& getSkinModeButton() { return btnSkinMode; }
    juce::ImageButton& getInfoButton() { return btnInfo; }
    juce::ImageButton& getHelpButton() { return btnHelp; }

    static constexpr int designWidth = 377;

private:
    void toggleSkin();

    juce::AudioProcessorValueTreeState& apvts;
    juce::ValueTree configState;
    IConfigStateController& configWriter;
    juce::Label lblSkinMode;
    juce::ImageButton btnSkinMode;
    juce::ImageButton btnInfo;
    juce::ImageButton btnHelp;
    juce::Image lightModePicture;
    juce::Image darkModePicture;
    juce::ListenerList<ControlViewListener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlView)
};

} // namespace quorvane
