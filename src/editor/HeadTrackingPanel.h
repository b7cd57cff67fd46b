#pragma once

#include "core/HeadTracker.h"
#include "engine/IGracefulUpdatableProcessor.h"

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace quorvane
{

/** The head-tracking panel, shown on the editor's overlay: "Head Tracking" on/off and the three
    angles (bound to their parameters, so a host's automation shows and a drag is a gesture), the
    OSC port, per-axis invert, smoothing, "Recenter", and the tracker's status in two lines: the
    port (in the error colour when it cannot be opened) and the messages per second and ignored.

    The port takes effect on Return or when the field loses focus; what is typed is kept even
    when it is no port, so the status line can say why it is not listened to. It lives on the
    message thread and follows the tracker's change broadcasts. The close button hides the panel,
    which closes the overlay. */
class HeadTrackingPanel : public juce::Component,
                          private juce::ChangeListener
{
public:
    /** Both must outlive the panel. */
    HeadTrackingPanel (HeadTracker& tracker, juce::AudioProcessorValueTreeState& apvts);
    ~HeadTrackingPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ToggleButton& getTrackingToggle() { return trackingToggle; }
    /** 0 yaw, 1 pitch, 2 roll. */
    juce::Slider& getAngleSlider (int axis) { return angleSliders.at (static_cast<size_t> (axis)); }
    juce::ToggleButton& getInvertToggle (int axis) { return invertToggles.at (static_cast<size_t> (axis)); }
    juce::TextEditor& getPortEditor() { return portEditor; }
    juce::Slider& getSmoothingSlider() { return smoothingSlider; }
    juce::TextButton& getRecenterButton() { return recenterButton; }
    juce::Button& getCloseButton() { return closeButton; }
    juce::Label& getPortLine() { return portLine; }
    juce::Label& getCountsLine() { return countsLine; }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void refresh();
    void applySettingsFromControls();

    HeadTracker& tracker;

    juce::Label title, portLabel, smoothingLabel, invertLabel, portLine, countsLine;
    std::array<juce::Label, 3> angleLabels;
    juce::ToggleButton trackingToggle { "Head Tracking" };
    std::array<juce::Slider, 3> angleSliders;
    std::array<juce::ToggleButton, 3> invertToggles;
    juce::TextEditor portEditor;
    juce::Slider smoothingSlider;
    juce::TextButton recenterButton { "Recenter" };
    juce::ImageButton closeButton;

    std::unique_ptr<juce::ButtonParameterAttachment> trackingAttachment;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, 3> angleAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadTrackingPanel)
};

/** The strip under the speaker map: a button that opens the head-tracking panel and one line on
    what the tracker does (off; the pose and messages per second; or why the port is not open,
    in the skin's error colour). Drawn on the skin's bare background, so it follows "isDark" of
    the "ConfigState" tree as the listener panel does. Refreshed ten times a second: the pose
    moves continuously while a tracker sends. */
class HeadTrackingStrip : public juce::Component,
                          private juce::Timer,
                          private juce::ValueTree::Listener
{
public:
    /** What the engine says about following the head (its early responses being made, or why
        they cannot be). */
    using EngineStatus = std::function<IGracefulUpdatableMainProcessor::HeadTrackingStatus()>;

    /** All must outlive the strip. Without `engineStatus`, only the tracker is described. */
    HeadTrackingStrip (HeadTracker& tracker, juce::AudioProcessorValueTreeState& apvts, juce::ValueTree configState, EngineStatus engineStatus = {});
    ~HeadTrackingStrip() override;

    void resized() override;

    juce::TextButton& getOpenButton() { return openButton; }
    juce::Label& getSummaryLine() { return summary; }
    /** Message thread: the line as it is now, without waiting for the next refresh. */
    void refresh();

private:
    void timerCallback() override { refresh(); }
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void applySkin();

    HeadTracker& tracker;
    juce::AudioProcessorValueTreeState& apvts;
    juce::ValueTree configState;
    EngineStatus engineStatus;
    juce::TextButton openButton;
    juce::Label summary;
    bool summaryIsError = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadTrackingStrip)
};

/** The summary line's text for a tracker status, with tracking on or off, and whether it is an
    error: the port cannot be opened, or the engine cannot follow the head. While the engine's
    early responses are being made, it says so with the progress. */
std::pair<juce::String, bool> describeHeadTracking (bool trackingOn, const HeadTracker::Status& status, const HeadPose& shownPose,
                                                    const IGracefulUpdatableMainProcessor::HeadTrackingStatus& engine = {});

} // namespace quorvane
