/*
 * Drives the plugin editor through injected mouse events and direct calls to check the skin
 * switch, the about overlay, the help button, the shared application state and the custom look and
 * feel. Most tests build a real processor and an editor on it, press buttons through
 * test::InjectedMouse, and compare images pixel by pixel against pictures decoded from BinaryData.
 * The skin choice lives in the processor's configState tree; the tests read it back with isDark
 * and check that the background view and the switch picture follow it. The shared-state test
 * asserts that no instance exists when it begins, so it fails if a processor from an earlier test
 * is still alive.
 */
#include "core/PluginProcessor.h"
#include "core/SharedApplicationState.h"
#include "editor/InjectedMouse.h"
#include "editor/PluginEditor.h"
#include "editor/ZemLookAndFeel.h"
#include "support/MessageLoop.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace quorvane
{
namespace
{

// A tree without the isDark property reads as light because getProperty falls back to the given
// default false; the missing-property test relies on this.
bool isDark (const juce::ValueTree& config)
{
    return config.getProperty (ConfigStateProperties::isDark, false);
}

// Differing bounds fail at once; otherwise only every seventh pixel in each direction is compared,
// e.g. a 100 by 100 image is checked at x and y = 0, 7, …, 98, which is 15 by 15 = 225 pixels.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); y += 7)
        for (int x = 0; x < a.getWidth(); x += 7)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Decodes embedded image bytes through the ImageCache, so loading the same data again can return
// the cached image.
juce::Image png (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

// The processor is declared before the editor that refers to it, so it is constructed first and
// destroyed last in every test.
class SkinSwitch : public ::testing::Test
{
protected:
    juce::ImageButton& skinButton() { return editor.getControlView().getSkinModeButton(); }
    // The button's normal-state image is what these tests treat as the picture the switch
    // currently shows.
    juce::Image shownSwitchPicture() { return skinButton().getNormalImage(); }

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor { processor, processor.getApvtsManager() };
};

TEST_F (SkinSwitch, PressChangesSkinAndSwitchPictureAtOnce)
{
    const auto light = png (BinaryData::Light_Mode_Skin_png, BinaryData::Light_Mode_Skin_pngSize);
    const auto dark = png (BinaryData::Dark_Mode_Skin_png, BinaryData::Dark_Mode_Skin_pngSize);
    const auto lightSwitch = png (BinaryData::Light_Mode_Active_png, BinaryData::Light_Mode_Active_pngSize);
    const auto darkSwitch = png (BinaryData::Dark_Mode_Active_png, BinaryData::Dark_Mode_Active_pngSize);
    // Guards the later checks: if the two skins or the two switch pictures looked alike, the
    // equality checks could pass without any switch happening.
    ASSERT_FALSE (samePixels (light, dark));
    ASSERT_FALSE (samePixels (lightSwitch, darkSwitch));

    EXPECT_FALSE (isDark (processor.configState));
    EXPECT_TRUE (samePixels (editor.getBackgroundView().getCurrentSkin(), light));
    EXPECT_TRUE (samePixels (shownSwitchPicture(), lightSwitch));

    test::InjectedMouse mouse (editor);
    // The centre of the button's own bounds, so the press lands inside the button.
    const auto centre = skinButton().getLocalBounds().getCentre();
    mouse.down (skinButton(), centre);
    // Still held down: the press alone has switched.
    EXPECT_TRUE (isDark (processor.configState));
    EXPECT_TRUE (samePixels (editor.getBackgroundView().getCurrentSkin(), dark));
    EXPECT_TRUE (samePixels (shownSwitchPicture(), darkSwitch));
    mouse.up (skinButton(), centre);
    EXPECT_TRUE (isDark (processor.configState)) << "the release does not switch again";

    // A full click from dark turns it back to light, so each press toggles the skin once.
    mouse.click (skinButton(), centre);
    EXPECT_FALSE (isDark (processor.configState));
    EXPECT_TRUE (samePixels (editor.getBackgroundView().getCurrentSkin(), light));
    EXPECT_TRUE (samePixels (shownSwitchPicture(), lightSwitch));
}

TEST_F (SkinSwitch, MissingPropertyReadsLightAndOtherPropertiesLeaveTheSwitch)
{
    // With the property removed the config reads as light; the appearance is refreshed by hand
    // before the baseline picture is taken.
    processor.configState.removeProperty (ConfigStateProperties::isDark, nullptr);
    editor.getControlView().updateSkinModeButtonAppearance();
    const auto before = shownSwitchPicture();

    // Neither an unrelated property on the real config nor an isDark change on a different tree
    // with the same type name may change the picture; the control view listens to that second tree
    // only for the one change.
    processor.configState.setProperty ("somethingElse", 3, nullptr);
    juce::ValueTree other ("ConfigState");
    other.addListener (&editor.getControlView());
    other.setProperty (ConfigStateProperties::isDark, true, nullptr);
    other.removeListener (&editor.getControlView());
    EXPECT_TRUE (shownSwitchPicture() == before);

    test::InjectedMouse mouse (editor);
    mouse.click (skinButton(), skinButton().getLocalBounds().getCentre());
    // The first press on a config without the property must write it, and because a missing value
    // counts as light, the value written is dark.
    EXPECT_TRUE (processor.configState.hasProperty (ConfigStateProperties::isDark));
    EXPECT_TRUE (isDark (processor.configState)) << "the first press writes true";
}

// The skin switch writes through the processor, which holds the state lock for the write, so a
// host saving on its own thread cannot read the tree half-changed.
struct RecordingConfigWriter : IConfigStateController
{
    // A ValueTree handle shares its data with the caller's copy, so writes made here show up in
    // the test's own config tree.
    explicit RecordingConfigWriter (juce::ValueTree t) : tree (t) {}
    void setConfigStateProperty (const juce::Identifier& property, const juce::var& value) override
    {
        // Counts each call so the test can check that one click goes through the controller
        // exactly once.
        ++writes;
        tree.setProperty (property, value, nullptr);
    }
    juce::ValueTree tree;
    int writes = 0;
};

// The view gets its own config tree and the recording writer instead of the processor, so the only
// path to a dark config is setConfigStateProperty.
TEST (ControlView, WritesTheSkinOnlyThroughTheConfigController)
{
    juce::ValueTree config ("ConfigState");
    RecordingConfigWriter writer (config);
    AudioPluginAudioProcessor processor;
    ControlView view (processor.getApvtsManager().getApvts(), config, writer);
    // The view needs a size so its buttons are laid out and the injected click can hit one.
    view.setSize (377, 62);

    test::InjectedMouse mouse (view);
    mouse.click (view.getSkinModeButton(), { 60, 40 });
    EXPECT_EQ (writer.writes, 1);
    EXPECT_TRUE (isDark (config));
}

TEST (ControlView, ListenersHearInfoAndHelpOnce)
{
    struct Counter : ControlViewListener
    {
        void onInfoButtonPressed (ControlView*) override { ++info; }
        void onHelpButtonPressed (ControlView*) override { ++help; }
        int info = 0, help = 0;
    } counter;

    AudioPluginAudioProcessor processor;
    ControlView view (processor.getApvtsManager().getApvts(), processor.configState, processor);
    view.setSize (377, 62);
    // The counts below require a repeated registration to collapse into one and a null listener to
    // be skipped.
    view.addListener (&counter);
    view.addListener (&counter);
    view.addListener (nullptr);

    test::InjectedMouse mouse (view);
    mouse.click (view.getInfoButton(), { 10, 10 });
    mouse.click (view.getHelpButton(), { 10, 10 });
    EXPECT_EQ (counter.info, 1);
    EXPECT_EQ (counter.help, 1);

    // After a single removal no further call arrives, which also shows the repeated add left only
    // one entry.
    view.removeListener (&counter);
    mouse.click (view.getInfoButton(), { 10, 10 });
    EXPECT_EQ (counter.info, 1);
}

TEST (PluginState, SkinIsSavedAndRestoredAndTheOpenEditorFollows)
{
    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor processor;
        // The dark flag is saved by a processor that is destroyed before the next one is made, so
        // only the memory block carries it over.
        processor.setConfigStateProperty (ConfigStateProperties::isDark, true);
        processor.getStateInformation (saved);
    }

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor (processor, processor.getApvtsManager());
    // Taken before the restore so the check below can show that the already open editor changed
    // its switch picture.
    const auto lightSwitch = editor.getControlView().getSkinModeButton().getNormalImage();

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // Pumps the message loop for up to 2000 ms until the restored flag reads dark, so the change
    // may arrive asynchronously before the editor is inspected.
    ASSERT_TRUE (test::pumpUntil ([&] { return isDark (processor.configState); }, 2000));
    EXPECT_FALSE (samePixels (editor.getControlView().getSkinModeButton().getNormalImage(), lightSwitch));
    EXPECT_TRUE (samePixels (editor.getBackgroundView().getCurrentSkin(),
                             png (BinaryData::Dark_Mode_Skin_png, BinaryData::Dark_Mode_Skin_pngSize)));
}

class AboutOverlay : public ::testing::Test
{
protected:
    // Accessors into the editor; the processor again precedes the editor so it outlives it.
    ModalView& modal() { return editor.getModalView(); }
    AboutView& about() { return editor.getAboutView(); }
    juce::ImageButton& info() { return editor.getControlView().getInfoButton(); }

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor { processor, processor.getApvtsManager() };
};

TEST_F (AboutOverlay, OnlyTheCloseButtonClosesItAndInfoShowsItAgain)
{
    test::InjectedMouse mouse (editor);
    mouse.click (info(), { 5, 5 });
    ASSERT_TRUE (modal().isVisible());
    EXPECT_EQ (modal().getContentComponent(), &about());
    EXPECT_EQ (editor.getIndexOfChildComponent (&modal()), editor.getNumChildComponents() - 2)
        << "above the control view, under the resize corner";

    // Indirect closing stays off: a click beside the panel and Escape do nothing, and the
    // covered info button cannot be reached.
    mouse.click (modal(), { 5, 5 });
    // A false return means Escape was not consumed; with indirect closing off the overlay stays
    // open.
    EXPECT_FALSE (modal().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The info button lies under the overlay, so this click is taken by the overlay and cannot
    // reopen or toggle anything.
    mouse.click (info(), { 5, 5 });
    EXPECT_TRUE (modal().isVisible());
    EXPECT_TRUE (about().isVisible());

    // Only the close button hides the overlay, and a later info press shows the same panel again.
    mouse.click (about().getCloseButton(), { 16, 16 });
    EXPECT_FALSE (modal().isVisible());

    mouse.click (info(), { 5, 5 });
    EXPECT_TRUE (modal().isVisible());
    EXPECT_TRUE (about().isVisible());
}

TEST_F (AboutOverlay, IndirectClosingWhenEnabled)
{
    // With indirect closing on, the overlay consumes Escape and hides, other keys are not consumed
    // and leave it open, and a click on the overlay beside the panel hides it too. A null sender
    // opens it without a click.
    modal().setIndirectClosingEnabled (true);
    editor.onInfoButtonPressed (nullptr);
    EXPECT_FALSE (modal().keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (modal().isVisible());
    EXPECT_TRUE (modal().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (modal().isVisible());

    editor.onInfoButtonPressed (nullptr);
    test::InjectedMouse mouse (editor);
    mouse.click (modal(), { 5, 5 });
    EXPECT_FALSE (modal().isVisible());
}

TEST_F (AboutOverlay, ContentCanBeSetTwiceAndRemoved)
{
    // The expected panel position for this editor size is fixed by the test; setting the same
    // content twice must leave one child, not two.
    editor.setSize (1652, 1078);
    modal().setContentComponent (&about());
    modal().setContentComponent (&about());
    EXPECT_EQ (about().getPosition(), juce::Point<int> (534, 326));
    EXPECT_EQ (modal().getNumChildComponents(), 1);

    // Null removes the content and detaches the panel from the overlay entirely.
    modal().setContentComponent (nullptr);
    EXPECT_EQ (modal().getNumChildComponents(), 0);
    EXPECT_EQ (about().getParentComponent(), nullptr);

    // The removed panel is no longer watched: hiding it leaves the overlay as it is. (Partly a
    // sanitizer check: a listener left behind on a panel that dies later is reported there.)
    modal().setVisible (true);
    about().setVisible (true);
    about().setVisible (false);
    EXPECT_TRUE (modal().isVisible());
}

TEST (Help, ManualIsFoundInsideTheBundleAndOpenedOnlyWhenPresent)
{
    const struct
    {
        const char* binary;
        const char* manual;
    } bundles[] = {
        { "/plugins/ZEM Processor Quintar.vst3/Contents/x86_64-linux/ZEM Processor Quintar.so",
          "/plugins/ZEM Processor Quintar.vst3/Contents/Resources/manual.html" },
        { "/plugins/ZEM Processor Quintar.lv2/ZemProcessorQuintar.so", "/plugins/ZEM Processor Quintar.lv2/Resources/manual.html" },
    };
    // The manual is looked up relative to the plugin binary: for the VST3 bundle in a Resources
    // folder beside the binary's folder under Contents, for the LV2 bundle in a Resources folder
    // inside the binary's own folder.
    for (const auto& bundle : bundles)
        EXPECT_EQ (AudioPluginAudioProcessorEditor::findManual (juce::File (bundle.binary)).getFullPathName(), bundle.manual);

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor (processor, processor.getApvtsManager());
    int opened = 0;
    // The opener is replaced by a counter, so the test can see whether a manual would be opened
    // without launching anything.
    editor.setDocumentOpener ([&] (const juce::URL&) { ++opened; });
    // The test program is not inside a bundle, so there is no manual next to it.
    editor.onHelpButtonPressed (nullptr);
    EXPECT_EQ (opened, 0);
}

TEST (SharedApplicationState, OneObjectWhileAnyProcessorLivesAndTheLookAndFeelGoesWithIt)
{
    // getInstanceWithoutCreation returns null rather than creating an instance when none exists.
    ASSERT_EQ (SharedApplicationState::getInstanceWithoutCreation(), nullptr);
    EXPECT_EQ (SharedApplicationState::getInstanceWithoutCreation(), nullptr) << "asking creates nothing";

    auto first = std::make_unique<AudioPluginAudioProcessor>();
    auto shared = SharedApplicationState::getInstanceWithoutCreation();
    ASSERT_NE (shared, nullptr);
    // While the shared object lives, its look and feel is installed as the default.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &shared->getLookAndFeel());
    const auto* firstObject = shared.get();
    // Dropping this local reference does not end the object, since the living processor still
    // holds one.
    shared.reset();

    auto second = std::make_unique<AudioPluginAudioProcessor>();
    // The object lives while any processor does: a second processor reuses it, it survives the
    // first processor's destruction, and only the last destruction frees it and takes the custom
    // default look and feel away.
    EXPECT_EQ (SharedApplicationState::getInstanceWithoutCreation().get(), firstObject);
    first.reset();
    EXPECT_EQ (SharedApplicationState::getInstanceWithoutCreation().get(), firstObject);
    second.reset();
    EXPECT_EQ (SharedApplicationState::getInstanceWithoutCreation(), nullptr);
    EXPECT_EQ (dynamic_cast<ZemLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // A processor made afterwards creates the shared state again and reinstalls the custom look
    // and feel.
    AudioPluginAudioProcessor third;
    EXPECT_NE (dynamic_cast<ZemLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (ZemLookAndFeel, LabelStyleComesFromTheFirstMarkerInTheName)
{
    struct Case
    {
        const char* name;
        std::optional<juce::uint32> colour;
    };
    // The colour comes from the first @-marker in the name, so a later marker is ignored;
    // default-draw gives no colour, and names without a known marker, the empty name and the
    // capitalised Gain@Indicator included, get the same fallback colour.
    const Case cases[] = {
        { "A@default-draw@indicator", std::nullopt }, { "A@title@indicator", 0xFF222222 },
        { "GainVolumeLabel@indicator", 0xFFFF9898 },  { "SkinMode@control", 0xFF9BA6AF },
        { "Gain@Indicator", 0xFF726A72 },             { "", 0xFF726A72 },
    };
    ZemLookAndFeel lookAndFeel;
    for (const auto& c : cases)
    {
        juce::Label label (c.name);
        // The look and feel is detached again before the label is destroyed at the end of each
        // pass.
        label.setLookAndFeel (&lookAndFeel);
        const auto colour = ZemLookAndFeel::getLabelStyleColour (label);
        ASSERT_EQ (colour.has_value(), c.colour.has_value()) << c.name;
        if (c.colour)
            EXPECT_EQ (colour->getARGB(), *c.colour) << c.name;
        label.setLookAndFeel (nullptr);
    }

    // Pairs of label height and expected font height; a zero-height label gets a zero font.
    const std::pair<int, int> heights[] = { { 19, 17 }, { 20, 18 }, { 24, 22 }, { 40, 37 }, { 0, 0 } };
    for (const auto& [labelHeight, fontHeight] : heights)
        EXPECT_EQ (ZemLookAndFeel::getLabelFontHeight (labelHeight), fontHeight) << labelHeight;
}

TEST (ZemLookAndFeel, AlertWindowButtonsReturnTheirIndexAndHaveNoShortcuts)
{
    ZemLookAndFeel lookAndFeel;
    // numButtons is 2, so only the first two of the three texts become buttons.
    std::unique_ptr<juce::AlertWindow> window (lookAndFeel.createAlertWindow ("t", "m", "One", "Two", "Three",
                                                                              juce::MessageBoxIconType::NoIcon, 2, nullptr));
    ASSERT_NE (dynamic_cast<ZemAlertWindow*> (window.get()), nullptr);
    EXPECT_EQ (window->getNumButtons(), 2);
    EXPECT_FALSE (window->isOpaque());
    // Called through the Component base, where keyPressed is public; virtual dispatch still
    // reaches the window's own handler, which consumes neither Return nor Escape.
    auto& asComponent = static_cast<juce::Component&> (*window);
    EXPECT_FALSE (asComponent.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (asComponent.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

} // namespace
} // namespace quorvane
