/*
 * Builds the head-tracking editor controls: a panel that edits the tracker's settings and the head
 * parameters, and a strip that sums up tracking in one line. The panel's on/off toggle and angle
 * sliders are bound to parameters through attachments. Its port, smoothing and invert controls
 * copy the tracker's settings, change the copy and write it back only when it differs. Tracker
 * change broadcasts call refresh, which rewrites the status lines and pulls settings into any
 * control not being edited. The strip polls ten times a second, takes its text from
 * describeHeadTracking, and re-colours only when the error state or the dark-skin property
 * changes.
 */
#include "editor/HeadTrackingPanel.h"

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "editor/EditorGeometry.h"
#include "editor/ZemLookAndFeel.h"

#include <BinaryData.h>
#include <EditorPalette.h>

namespace quorvane
{

namespace
{
namespace Geometry = HeadTrackingGeometry;

// On the overlay's light panel, as the About panel and the alert windows.
const juce::Colour colInk { palette::common_INK };
const juce::Colour colInkSoft { palette::common_INK_SOFT };
const juce::Colour colAccent { palette::common_ACCENT };
// Used only for the panel's port line while the port state is inUse or invalid.
const juce::Colour colError { palette::light_ERROR_TEXT };
const juce::Colour colField { juce::Colours::white };

// The strip's three colours for one skin; applySkin picks the light or dark set from the isDark
// property.
struct SkinColours
{
    juce::Colour line, caption, error;
};
const SkinColours lightColours { juce::Colour (palette::light_TITLE), juce::Colour (palette::light_CAPTION), juce::Colour (palette::light_ERROR_TEXT) };
const SkinColours darkColours { juce::Colour (palette::dark_TITLE), juce::Colour (palette::dark_CAPTION), juce::Colour (palette::dark_ERROR_TEXT) };

// axisNames and angleIds share one order, index 0 yaw, 1 pitch, 2 roll, and the panel's axis loops
// and its invert settings rely on it.
const char* const axisNames[] { "Yaw", "Pitch", "Roll" };
const juce::String* const angleIds[] { &ParameterIds::headYaw, &ParameterIds::headPitch, &ParameterIds::headRoll };

const juce::String degree = juce::String::fromUTF8 ("\xc2\xb0");
const juce::String separator = juce::String::fromUTF8 ("  \xc2\xb7  ");

// A missing parameter reads as off; otherwise a normalised value of 0.5 or more counts as on.
bool isTrackingOn (juce::AudioProcessorValueTreeState& apvts)
{
    const auto* parameter = apvts.getParameter (ParameterIds::headTracking);
    return parameter != nullptr && parameter->getValue() >= 0.5f;
}

juce::String signedDegrees (float value)
{
    const auto rounded = juce::roundToInt (value);
    return (rounded > 0 ? "+" : "") + juce::String (rounded) + degree;
}

// Only these two port states are drawn as errors, both in the panel's port line and in the strip's
// summary.
bool portIsUnusable (HeadTracker::PortState state)
{
    return state == HeadTracker::PortState::inUse || state == HeadTracker::PortState::invalid;
}

// Shared by the three angle sliders and the smoothing slider: an editable 76 by 24 text box on the
// right, in the accent colours on the light panel.
void styleSlider (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 76, 24);
    slider.setColour (juce::Slider::thumbColourId, colAccent);
    slider.setColour (juce::Slider::trackColourId, colAccent.withAlpha (0.6f));
    slider.setColour (juce::Slider::backgroundColourId, colInkSoft.withAlpha (0.3f));
    slider.setColour (juce::Slider::textBoxTextColourId, colInk);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, colField);
    slider.setColour (juce::Slider::textBoxOutlineColourId, colInkSoft.withAlpha (0.5f));
    slider.setColour (juce::Slider::textBoxHighlightColourId, colAccent.withAlpha (0.4f));
}

void styleToggle (juce::ToggleButton& toggle)
{
    toggle.setColour (juce::ToggleButton::textColourId, colInk);
    toggle.setColour (juce::ToggleButton::tickColourId, colInk);
    toggle.setColour (juce::ToggleButton::tickDisabledColourId, colInkSoft);
}

// Labels pass mouse clicks through, so they never block the controls laid out under or beside
// them.
void styleLabel (juce::Label& label, juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setInterceptsMouseClicks (false, false);
}
} // namespace

// Checks run in a fixed priority: off, then an engine message, then an unusable port, then engine
// preparation, then no pose yet, and finally the pose line. Only the engine message and the
// unusable port are flagged as errors. For example, a progress of 0.374 becomes 100 * 0.374 =
// 37.4, rounded to "37 %".
std::pair<juce::String, bool> describeHeadTracking (bool trackingOn, const HeadTracker::Status& status, const HeadPose& pose,
                                                    const IGracefulUpdatableMainProcessor::HeadTrackingStatus& engine)
{
    if (! trackingOn)
        return { "Head tracking off: the speakers turn with the head.", false };
    // A non-empty engine message outranks every port state, so an engine failure is shown even
    // while the port works.
    if (! engine.message.empty())
        return { juce::String::fromUTF8 (engine.message.c_str()), true };
    if (portIsUnusable (status.portState))
        return { status.portText, true };
    // The engine wants to follow the head but is not following yet, so it reports its preparation
    // progress.
    if (engine.wanted && ! engine.following)
        return { juce::String::fromUTF8 ("Preparing the responses for head tracking\xe2\x80\xa6 ") + juce::String (juce::roundToInt (100.0 * engine.progress))
                     + " %",
                 false };
    // The port is usable but no pose has arrived, so the port text is shown with a waiting note.
    if (! status.hasPose)
        return { status.portText + separator + "waiting for the tracker", false };

    return { "Yaw " + signedDegrees (pose.yaw) + ", pitch " + signedDegrees (pose.pitch) + ", roll " + signedDegrees (pose.roll) + separator
                 + juce::String (juce::roundToInt (status.messagesPerSecond)) + " messages/s",
             false };
}

//==============================================================================
HeadTrackingPanel::HeadTrackingPanel (HeadTracker& trackerToUse, juce::AudioProcessorValueTreeState& apvts)
    : tracker (trackerToUse)
{
    // The panel starts at its design size; resized scales every child from whatever width it is
    // later given.
    setBounds (Geometry::panelSize);

    title.setText ("Head tracking", juce::dontSendNotification);
    title.setFont (juce::Font (24.0f, juce::Font::bold));
    title.setName (juce::String ("HeadTrackingTitle") + LabelStyle::defaultDraw);
    styleLabel (title, colInk);
    addAndMakeVisible (title);

    const auto close = juce::ImageCache::getFromMemory (BinaryData::Navigation_Close_png, BinaryData::Navigation_Close_pngSize);
    // The close image is not resized to the button but scales with it and keeps its proportions.
    // The three overlays are clear for normal, light for hover and dark for pressed.
    closeButton.setImages (false, true, true,
                           close, 1.0f, juce::Colours::white.withAlpha (0.0f),
                           close, 1.0f, juce::Colours::white.withAlpha (0.2f),
                           close, 1.0f, juce::Colours::black.withAlpha (0.2f));
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    styleToggle (trackingToggle);
    addAndMakeVisible (trackingToggle);
    // Each attachment is created only if its parameter exists; without one, the control is left
    // unbound.
    if (auto* parameter = apvts.getParameter (ParameterIds::headTracking))
        trackingAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameter, trackingToggle);

    for (size_t axis = 0; axis < 3; ++axis)
    {
        angleLabels[axis].setText (axisNames[axis], juce::dontSendNotification);
        angleLabels[axis].setName (juce::String ("HeadAngle") + LabelStyle::defaultDraw);
        styleLabel (angleLabels[axis], colInk);
        addAndMakeVisible (angleLabels[axis]);

        styleSlider (angleSliders[axis]);
        angleSliders[axis].setName (axisNames[axis]);
        addAndMakeVisible (angleSliders[axis]);
        if (auto* parameter = apvts.getParameter (*angleIds[axis]))
            angleAttachments[axis] = std::make_unique<juce::SliderParameterAttachment> (*parameter, angleSliders[axis]);

        invertToggles[axis].setButtonText (axisNames[axis]);
        styleToggle (invertToggles[axis]);
        // Invert flags are tracker settings, not parameters, so every click writes the whole
        // settings set through applySettingsFromControls.
        invertToggles[axis].onClick = [this] { applySettingsFromControls(); };
        addAndMakeVisible (invertToggles[axis]);
    }

    for (auto [label, text] : { std::pair { &portLabel, "OSC port" }, std::pair { &smoothingLabel, "Smoothing" }, std::pair { &invertLabel, "Invert" } })
    {
        label->setText (text, juce::dontSendNotification);
        label->setName (juce::String ("HeadTrackingCaption") + LabelStyle::defaultDraw);
        styleLabel (*label, colInk);
        addAndMakeVisible (*label);
    }

    // Five digits keep getIntValue within int range. An empty field reads as 0.
    portEditor.setInputRestrictions (5, "0123456789");
    portEditor.setJustification (juce::Justification::centredLeft);
    portEditor.setFont (juce::Font (17.0f));
    portEditor.setColour (juce::TextEditor::backgroundColourId, colField);
    portEditor.setColour (juce::TextEditor::textColourId, colInk);
    portEditor.setColour (juce::TextEditor::highlightColourId, colAccent.withAlpha (0.4f));
    portEditor.setColour (juce::CaretComponent::caretColourId, colInk);
    // Return and focus loss can both fire for one edit; applySettingsFromControls writes nothing
    // the second time because the settings then match.
    portEditor.onReturnKey = [this] { applySettingsFromControls(); };
    portEditor.onFocusLost = [this] { applySettingsFromControls(); };
    addAndMakeVisible (portEditor);

    styleSlider (smoothingSlider);
    // Whole milliseconds from 0 to the tracker's maximum; the skew puts 100 ms at the slider's
    // middle, giving short times more travel.
    smoothingSlider.setRange (0.0, HeadTrackerSettings::maxSmoothingMilliseconds, 1.0);
    smoothingSlider.setSkewFactorFromMidPoint (100.0);
    smoothingSlider.setTextValueSuffix (" ms");
    // Fires at every step of a drag, and each step writes the settings.
    smoothingSlider.onValueChange = [this] { applySettingsFromControls(); };
    addAndMakeVisible (smoothingSlider);

    recenterButton.setName (juce::String ("Recenter") + ButtonStyle::lineText);
    recenterButton.setColour (juce::TextButton::textColourOffId, colInk);
    recenterButton.onClick = [this] { tracker.recenter(); };
    addAndMakeVisible (recenterButton);

    for (auto* line : { &portLine, &countsLine })
    {
        line->setName (juce::String ("HeadTrackingStatus") + LabelStyle::defaultDraw);
        line->setFont (juce::Font (16.0f));
        styleLabel (*line, colInkSoft);
        addAndMakeVisible (*line);
    }

    // Controls are filled without notifications, so the smoothing slider's onValueChange does not
    // write the unchanged settings back. This happens before refresh and before the listener is
    // added.
    const auto settings = tracker.getSettings();
    portEditor.setText (juce::String (settings.port), false);
    smoothingSlider.setValue (settings.smoothingMilliseconds, juce::dontSendNotification);
    invertToggles[0].setToggleState (settings.invertYaw, juce::dontSendNotification);
    invertToggles[1].setToggleState (settings.invertPitch, juce::dontSendNotification);
    invertToggles[2].setToggleState (settings.invertRoll, juce::dontSendNotification);

    refresh();
    tracker.addChangeListener (this);
}

HeadTrackingPanel::~HeadTrackingPanel()
{
    // The tracker outlives the panel, so the listener must be removed before the panel goes away.
    tracker.removeChangeListener (this);
}

void HeadTrackingPanel::applySettingsFromControls()
{
    // Starting from the current settings keeps any field the panel does not edit unchanged.
    auto settings = tracker.getSettings();
    // Digits only, at most five: always a number, though perhaps no port, which the status says.
    settings.port = portEditor.getText().getIntValue();
    settings.invertYaw = invertToggles[0].getToggleState();
    settings.invertPitch = invertToggles[1].getToggleState();
    settings.invertRoll = invertToggles[2].getToggleState();
    settings.smoothingMilliseconds = static_cast<float> (smoothingSlider.getValue());
    // Skips setSettings when nothing changed, for example on the focus loss that follows a Return.
    if (settings != tracker.getSettings())
        tracker.setSettings (settings);
}

void HeadTrackingPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void HeadTrackingPanel::refresh()
{
    const auto status = tracker.getStatus();
    portLine.setText (status.portText, juce::dontSendNotification);
    portLine.setColour (juce::Label::textColourId, portIsUnusable (status.portState) ? colError : colInkSoft);

    // For example, 47.6 messages per second, 1200 received and 3 ignored read as "48 messages/s",
    // "1200 received" and "3 ignored", joined by the separator.
    countsLine.setText (juce::String (juce::roundToInt (status.messagesPerSecond)) + " messages/s" + separator + juce::String (status.messages) + " received"
                            + separator + juce::String (status.ignored) + " ignored",
                        juce::dontSendNotification);

    // A restored project changes the settings behind the panel's back; a field being edited is
    // left alone.
    const auto settings = tracker.getSettings();
    // Compares parsed numbers rather than text, so a typed "0080" is not rewritten while the
    // setting is 80. A focused field, or one whose child has focus, is never touched.
    if (! portEditor.hasKeyboardFocus (true) && portEditor.getText().getIntValue() != settings.port)
        portEditor.setText (juce::String (settings.port), false);
    // Leaves the slider alone while it is being dragged, so a broadcast cannot pull the thumb back
    // from under the mouse.
    if (! smoothingSlider.isMouseButtonDown())
        smoothingSlider.setValue (settings.smoothingMilliseconds, juce::dontSendNotification);
    const bool inverts[] { settings.invertYaw, settings.invertPitch, settings.invertRoll };
    // The toggles are always resynced; dontSendNotification keeps their onClick from writing the
    // settings back.
    for (size_t axis = 0; axis < 3; ++axis)
        invertToggles[axis].setToggleState (inverts[axis], juce::dontSendNotification);
}

void HeadTrackingPanel::paint (juce::Graphics&)
{
    // The overlay draws the panel's background.
}

void HeadTrackingPanel::resized()
{
    // The factor is the actual width over the design width; each design rectangle is passed
    // through scaleOutward with it.
    const auto scale = static_cast<double> (getWidth()) / Geometry::panelDesignWidth;
    title.setBounds (scaleOutward (Geometry::title, scale));
    closeButton.setBounds (scaleOutward (Geometry::closeButton, scale));
    trackingToggle.setBounds (scaleOutward (Geometry::trackingToggle, scale));
    recenterButton.setBounds (scaleOutward (Geometry::recenterButton, scale));
    for (int axis = 0; axis < 3; ++axis)
    {
        const auto rows = static_cast<size_t> (axis);
        // Angle rows stack downward, so axis 2 sits two angleRowSteps below yaw, while the invert
        // toggles sit side by side, spaced by invertStep.
        angleLabels[rows].setBounds (scaleOutward (Geometry::angleLabel.translated (0, axis * Geometry::angleRowStep), scale));
        angleSliders[rows].setBounds (scaleOutward (Geometry::angleSlider.translated (0, axis * Geometry::angleRowStep), scale));
        invertToggles[rows].setBounds (scaleOutward (Geometry::invertToggle.translated (axis * Geometry::invertStep, 0), scale));
    }
    portLabel.setBounds (scaleOutward (Geometry::portLabel, scale));
    portEditor.setBounds (scaleOutward (Geometry::portEditor, scale));
    smoothingLabel.setBounds (scaleOutward (Geometry::smoothingLabel, scale));
    smoothingSlider.setBounds (scaleOutward (Geometry::smoothingSlider, scale));
    invertLabel.setBounds (scaleOutward (Geometry::invertLabel, scale));
    portLine.setBounds (scaleOutward (Geometry::portLine, scale));
    countsLine.setBounds (scaleOutward (Geometry::countsLine, scale));
}

//==============================================================================
HeadTrackingStrip::HeadTrackingStrip (HeadTracker& trackerToUse, juce::AudioProcessorValueTreeState& parameters, juce::ValueTree config,
                                      EngineStatus engine)
    : tracker (trackerToUse), apvts (parameters), configState (std::move (config)), engineStatus (std::move (engine))
{
    // The strip ignores clicks on its own empty area, letting them reach the component beneath,
    // while its children still take clicks.
    setInterceptsMouseClicks (false, true);

    openButton.setButtonText (juce::String::fromUTF8 ("Head tracking\xe2\x80\xa6"));
    openButton.setName (juce::String ("HeadTracking") + ButtonStyle::lineText);
    addAndMakeVisible (openButton);

    summary.setName ("HeadTrackingSummary");
    summary.setJustificationType (juce::Justification::centredLeft);
    summary.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (summary);

    refresh();
    // refresh calls applySkin only when the error state changes from its initial false, so the
    // first colouring has to be done here.
    applySkin();
    configState.addListener (this);
    startTimerHz (10);
}

HeadTrackingStrip::~HeadTrackingStrip()
{
    // The timer is stopped first so no refresh runs during teardown.
    stopTimer();
    configState.removeListener (this);
}

void HeadTrackingStrip::refresh()
{
    const auto on = isTrackingOn (apvts);
    const auto status = tracker.getStatus();
    // The parameters show what the engine follows: the tracker's pose, or the host's and the
    // user's values without a tracker.
    const HeadPose shown { apvts.getRawParameterValue (ParameterIds::headYaw)->load(), apvts.getRawParameterValue (ParameterIds::headPitch)->load(),
                           apvts.getRawParameterValue (ParameterIds::headRoll)->load() };

    // Without an engineStatus callback, a default-constructed HeadTrackingStatus is described.
    const auto [text, isError] = describeHeadTracking (on, status, shown, engineStatus ? engineStatus() : IGracefulUpdatableMainProcessor::HeadTrackingStatus {});
    summary.setText (text, juce::dontSendNotification);
    // The colours are re-set only when the error state flips, not on every 10 Hz refresh.
    if (isError != summaryIsError)
    {
        summaryIsError = isError;
        applySkin();
    }
}

void HeadTrackingStrip::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener sees every property change of the tree; only isDark on the config tree itself
    // re-skins the strip.
    if (tree == configState && property == ConfigStateProperties::isDark)
        applySkin();
}

void HeadTrackingStrip::applySkin()
{
    // A missing isDark property reads as false, which selects the light colours.
    const auto& colours = static_cast<bool> (configState.getProperty (ConfigStateProperties::isDark, false)) ? darkColours : lightColours;
    summary.setColour (juce::Label::textColourId, summaryIsError ? colours.error : colours.caption);
    openButton.setColour (juce::TextButton::textColourOffId, colours.caption);
}

void HeadTrackingStrip::resized()
{
    // The strip scales by its own design width, separate from the panel's.
    const auto scale = static_cast<double> (getWidth()) / Geometry::stripDesignWidth;
    openButton.setBounds (scaleOutward (Geometry::openButton, scale));
    summary.setBounds (scaleOutward (Geometry::summary, scale));
}

} // namespace quorvane
