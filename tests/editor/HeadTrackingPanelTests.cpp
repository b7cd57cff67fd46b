/*
 * Exercises the head-tracking panel, the status strip, the speaker map's yaw beam and the status
 * summary against a real processor and its head tracker, which receives OSC over UDP. PanelRig
 * builds the processor, a panel over its tracker and parameters, and an InjectedMouse that puts
 * the panel on the desktop. Clicks and key presses therefore go through the window peer and
 * keyboard focus. Tests pick a free UDP port, send OSC from a local sender, and pump the message
 * loop until the tracker's settings, the sliders or the status lines catch up.
 * describeHeadTracking is checked as a plain function over tracker and engine status values.
 */
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "editor/HeadTrackingPanel.h"
#include "editor/InjectedMouse.h"
#include "editor/SpeakerLayoutView.h"
#include "support/MessageLoop.h"

#include <EditorPalette.h>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvane
{
namespace
{
// Upper bound in milliseconds for every pumpUntil wait in this file.
constexpr int within = 5000;

// Binding to port 0 lets the system pick an unused port, which the probe socket gives up when it
// goes out of scope. The function returns 0 if binding fails.
int freePort()
{
    juce::DatagramSocket probe;
    return probe.bindToPort (0) ? probe.getBoundPort() : 0;
}

juce::RangedAudioParameter& parameter (AudioPluginAudioProcessor& processor, const juce::String& id)
{
    return *processor.getApvtsManager().getApvts().getParameter (id);
}

// Converts the parameter's 0-to-1 value back to its own range, which is degrees for the angles.
float valueOf (AudioPluginAudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter (processor, id);
    return p.convertFrom0to1 (p.getValue());
}

/** The panel of a processor's tracker, on the desktop, fed mouse input through its peer. */
struct PanelRig
{
    // Lets the message loop run briefly so the newly shown panel's window settles before any input
    // is sent.
    PanelRig() { test::pumpFor (50); }

    /** Keys as the window's peer delivers them, to whatever has the keyboard focus. */
    void type (const juce::String& text)
    {
        // Each character goes in as a key press whose code is the character itself, and it reaches
        // whichever child has the focus.
        for (auto c : text)
            panel.getPeer()->handleKeyPress (juce::KeyPress (static_cast<int> (c), {}, c));
    }

    void press (int keyCode, juce::ModifierKeys mods = {}) { panel.getPeer()->handleKeyPress (juce::KeyPress (keyCode, mods, 0)); }

    // Declaration order matters: panel reads from processor, and mouse puts panel on the desktop.
    // Destruction runs in reverse, so the panel leaves the desktop first.
    AudioPluginAudioProcessor processor;
    HeadTrackingPanel panel { processor.getHeadTracker(), processor.getApvtsManager().getApvts() };
    test::InjectedMouse mouse { panel };
};
} // namespace

// Every control of the panel, used with the mouse and keys, reaches its parameter or the
// tracker's settings; the tracker then listens on the typed port and Recenter takes its pose
// straight ahead.
TEST (HeadTrackingPanel, ControlsDriveTheParametersAndTheTrackersSettings)
{
    PanelRig rig;
    auto& panel = rig.panel;
    auto& tracker = rig.processor.getHeadTracker();

    rig.mouse.click (panel.getTrackingToggle(), panel.getTrackingToggle().getLocalBounds().getCentre());
    EXPECT_EQ (parameter (rig.processor, ParameterIds::headTracking).getValue(), 1.0f);

    const auto port = freePort();
    auto& portEditor = panel.getPortEditor();
    rig.mouse.click (portEditor, portEditor.getLocalBounds().getCentre());
    ASSERT_TRUE (portEditor.hasKeyboardFocus (false));
    // Ctrl+A selects the editor's text so the typed port replaces it, and Return then commits the
    // port to the tracker's settings.
    rig.press ('a', juce::ModifierKeys::ctrlModifier);
    rig.type (juce::String (port));
    rig.press (juce::KeyPress::returnKey);
    // Both the setting and the status line are awaited, since neither is checked until the message
    // loop has run.
    EXPECT_TRUE (test::pumpUntil ([&] { return tracker.getSettings().port == port; }, within)) << portEditor.getText();
    EXPECT_TRUE (test::pumpUntil ([&] { return panel.getPortLine().getText() == "Listening on UDP port " + juce::String (port) + "."; }, within))
        << panel.getPortLine().getText();

    // Toggle index 1 is pitch; the yaw and roll toggles must stay off.
    rig.mouse.click (panel.getInvertToggle (1), panel.getInvertToggle (1).getLocalBounds().getCentre());
    EXPECT_TRUE (tracker.getSettings().invertPitch);
    EXPECT_FALSE (tracker.getSettings().invertYaw || tracker.getSettings().invertRoll);

    auto& smoothing = panel.getSmoothingSlider();
    const auto before = tracker.getSettings().smoothingMilliseconds;
    rig.mouse.wheel (smoothing, { 20, smoothing.getHeight() / 2 }, 1.0f);
    EXPECT_GT (tracker.getSettings().smoothingMilliseconds, before);
    // The tracker takes the slider's value as its smoothing time.
    EXPECT_FLOAT_EQ (tracker.getSettings().smoothingMilliseconds, static_cast<float> (smoothing.getValue()));

    // A click near the yaw slider's left end turns the head far to the left; a host's change to
    // the pitch shows on its slider.
    auto& yaw = panel.getAngleSlider (0);
    // 12 pixels from the slider's left edge is near the bottom of the yaw range, below −120
    // degrees.
    rig.mouse.click (yaw, { 12, yaw.getHeight() / 2 });
    EXPECT_LT (valueOf (rig.processor, ParameterIds::headYaw), -120.0f);
    // A normalised 0.75 shows as 45 degrees on the pitch slider.
    parameter (rig.processor, ParameterIds::headPitch).setValueNotifyingHost (0.75f);
    EXPECT_TRUE (test::pumpUntil ([&] { return std::abs (panel.getAngleSlider (1).getValue() - 45.0) < 0.01; }, within));

    // The tracker's pose reaches the angles; Recenter makes it straight ahead.
    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    // Yaw, pitch and roll of 40, 0 and 0 degrees; the yaw slider follows the received pose.
    ASSERT_TRUE (sender.send (juce::OSCMessage ("/ypr", 40.0f, 0.0f, 0.0f)));
    EXPECT_TRUE (test::pumpUntil ([&] { return std::abs (yaw.getValue() - 40.0) < 0.01; }, within)) << yaw.getValue();
    rig.mouse.click (panel.getRecenterButton(), panel.getRecenterButton().getLocalBounds().getCentre());
    EXPECT_TRUE (test::pumpUntil ([&] { return std::abs (yaw.getValue()) < 0.01; }, within)) << yaw.getValue();
    // The single /ypr message sent above is counted as received.
    EXPECT_TRUE (test::pumpUntil ([&] { return panel.getCountsLine().getText().contains ("1 received"); }, within)) << panel.getCountsLine().getText();

    // Closing hides the panel (which closes the overlay that shows it).
    rig.mouse.click (panel.getCloseButton(), panel.getCloseButton().getLocalBounds().getCentre());
    EXPECT_FALSE (panel.isVisible());
}

// A port another program holds: the panel's status line and the strip under the map say so in
// the error colour, and ignored messages are counted on the second line.
TEST (HeadTrackingPanel, StatusSaysWhyThePortIsNotListenedTo)
{
    PanelRig rig;
    auto& tracker = rig.processor.getHeadTracker();
    const auto port = freePort();
    // While this socket holds the port, the tracker cannot bind to it.
    juce::DatagramSocket blocker;
    ASSERT_TRUE (blocker.bindToPort (port));

    HeadTrackerSettings settings;
    settings.port = port;
    tracker.setSettings (settings);
    // Tracking is switched on here, before the status lines are read.
    parameter (rig.processor, ParameterIds::headTracking).setValueNotifyingHost (1.0f);

    // The strip is built after the failure is set up and must still show the same text.
    HeadTrackingStrip strip { tracker, rig.processor.getApvtsManager().getApvts(), rig.processor.configState };
    const auto inUse = "Port " + juce::String (port) + " is in use by another program; choose another port.";
    EXPECT_TRUE (test::pumpUntil ([&] { return rig.panel.getPortLine().getText() == inUse; }, within)) << rig.panel.getPortLine().getText();
    EXPECT_EQ (rig.panel.getPortLine().findColour (juce::Label::textColourId), juce::Colour (palette::light_ERROR_TEXT));
    EXPECT_TRUE (test::pumpUntil ([&] { return strip.getSummaryLine().getText() == inUse; }, within)) << strip.getSummaryLine().getText();
    EXPECT_EQ (strip.getSummaryLine().findColour (juce::Label::textColourId), juce::Colour (palette::light_ERROR_TEXT));

    // Freed, the port is taken on the retry; an unusable message then shows as ignored.
    blocker.shutdown();
    // The tracker retries the bind, so freeing the port is enough for it to start listening, and
    // the line returns to the normal ink colour.
    EXPECT_TRUE (test::pumpUntil ([&] { return rig.panel.getPortLine().getText().startsWith ("Listening"); }, within));
    EXPECT_EQ (rig.panel.getPortLine().findColour (juce::Label::textColourId), juce::Colour (palette::common_INK_SOFT));
    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    // A /ypr message with one value instead of three is not used as a pose and is counted as
    // ignored.
    ASSERT_TRUE (sender.send (juce::OSCMessage ("/ypr", 1.0f)));
    EXPECT_TRUE (test::pumpUntil ([&] { return rig.panel.getCountsLine().getText().endsWith ("1 ignored"); }, within))
        << rig.panel.getCountsLine().getText();
}

// The map paints where the head faces, towards "Head Yaw", only while tracking is on.
TEST (SpeakerLayoutViewHeadYaw, TheBeamPointsWhereTheHeadFacesWhileTrackingIsOn)
{
    AudioPluginAudioProcessor processor;
    SpeakerLayoutView view (processor.getApvtsManager(), *processor.getSpeakerActivityController());
    view.setBounds (0, 0, 400, 480);

    // The view's own painting, without the badges over it.
    const auto paintAt = [&] (float degrees)
    {
        // The image starts fully transparent, so a zero alpha means nothing was painted at the
        // sampled pixel.
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        juce::Graphics g (image);
        view.paint (g);
        // JUCE measures this angle clockwise from straight up, so 30 degrees lies to the front
        // right, −30 to the front left and 210 behind. The sample sits at 0.6 of the beam's length
        // from the head centre.
        const auto point = view.getHeadCentre().getPointOnCircumference (view.getBeamLength() * 0.6f, juce::degreesToRadians (degrees));
        return image.getPixelAt (juce::roundToInt (point.x), juce::roundToInt (point.y));
    };

    parameter (processor, ParameterIds::headYaw).setValueNotifyingHost (parameter (processor, ParameterIds::headYaw).convertTo0to1 (30.0f));
    // With tracking off, the view shows no yaw and paints no beam, even though yaw is set.
    EXPECT_FALSE (view.getShownHeadYaw().has_value());
    EXPECT_EQ (paintAt (30.0f).getAlpha(), 0);

    parameter (processor, ParameterIds::headTracking).setValueNotifyingHost (1.0f);
    ASSERT_TRUE (view.getShownHeadYaw().has_value());
    EXPECT_NEAR (*view.getShownHeadYaw(), 30.0f, 0.01f);
    EXPECT_GT (paintAt (30.0f).getAlpha(), 0) << "towards R30";
    EXPECT_EQ (paintAt (-30.0f).getAlpha(), 0) << "not towards L30";
    EXPECT_EQ (paintAt (210.0f).getAlpha(), 0) << "not behind";

    // While tracking stays on, the beam moves with a later yaw change.
    parameter (processor, ParameterIds::headYaw).setValueNotifyingHost (parameter (processor, ParameterIds::headYaw).convertTo0to1 (-90.0f));
    EXPECT_GT (paintAt (-90.0f).getAlpha(), 0);
    EXPECT_EQ (paintAt (30.0f).getAlpha(), 0);
}

TEST (HeadTrackingSummary, SaysWhatTheEngineAndTheTrackerDo)
{
    HeadTracker::Status listening;
    listening.portState = HeadTracker::PortState::listening;
    listening.portText = "Listening on port 9000";
    listening.hasPose = true;
    listening.messagesPerSecond = 100.0;
    auto inUse = listening;
    inUse.portState = HeadTracker::PortState::inUse;
    inUse.portText = "Port 9000 is in use";

    // The engine statuses are following, still preparing at 0.4 progress, and failed with its own
    // message.
    IGracefulUpdatableMainProcessor::HeadTrackingStatus following { true, true, 1.0, {} };
    IGracefulUpdatableMainProcessor::HeadTrackingStatus preparing { true, false, 0.4, {} };
    IGracefulUpdatableMainProcessor::HeadTrackingStatus failed { true, false, 0.0, "Head tracking is not available: no set" };

    struct Case
    {
        bool on;
        HeadTracker::Status tracker;
        IGracefulUpdatableMainProcessor::HeadTrackingStatus engine;
        const char* contains;
        bool isError;
    };
    // Each row needs only a substring: the pose's yaw of 30 shows as "+30", and preparing progress
    // of 0.4 shows as "40 %". Among these rows, only an engine failure or a port in use makes the
    // text an error.
    const Case cases[] {
        { false, listening, following, "Head tracking off", false },
        { true, listening, following, "Yaw +30", false },
        { true, listening, preparing, "Preparing the responses for head tracking", false },
        { true, listening, preparing, "40 %", false },
        { true, listening, failed, "not available: no set", true },
        { true, inUse, following, "in use", true },
    };
    for (const auto& c : cases)
    {
        // Every row uses the same pose: yaw 30, pitch 0, roll 0.
        const auto [text, isError] = describeHeadTracking (c.on, c.tracker, { 30.0f, 0.0f, 0.0f }, c.engine);
        EXPECT_TRUE (text.contains (c.contains)) << text << " (expected " << c.contains << ")";
        EXPECT_EQ (isError, c.isError) << text;
    }
}
} // namespace quorvane
