#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "support/MessageLoop.h"

#include <EditorPalette.h>
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace quorvane
{
namespace
{

const juce::File sharedSet = juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile ("LISTEN_1002_IRC_1002_C_HRIR.sofa");

// Making a set's responses takes about a second; the timeout only ends a hang.
constexpr int madeWithin = 60000;

struct KindCase
{
    const char* name;
    ListenerFileKind kind;
};

void PrintTo (const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kindCases[] = {
    { "subject.sofa", ListenerFileKind::hrtf },
    { "SUBJECT.SOFA", ListenerFileKind::hrtf },
    { "HD 650.txt", ListenerFileKind::headphoneEq },
    { "inverse.WAV", ListenerFileKind::headphoneEq },
    { "subject.sofa.bak", ListenerFileKind::other },
    { "sofa", ListenerFileKind::other },
    { "cover.pdf", ListenerFileKind::other },
    { "eq.wave", ListenerFileKind::other },
};

class ListenerFile : public ::testing::TestWithParam<KindCase>
{
};

TEST_P (ListenerFile, KindFollowsTheExtensionInAnyCase)
{
    EXPECT_EQ (listenerFileKindOf (juce::File ("/music/" + juce::String (GetParam().name))), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P (Names, ListenerFile, ::testing::ValuesIn (kindCases));

/** The "LISTENER" element of the state a host would save now. */
std::unique_ptr<juce::XmlElement> savedListener (AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    return state != nullptr ? juce::parseXML (state->getStringAttribute ("ListenerState")) : nullptr;
}

juce::String savedAttribute (AudioPluginAudioProcessor& processor, const char* name)
{
    const auto listener = savedListener (processor);
    return listener != nullptr ? listener->getStringAttribute (name) : "(no ListenerState)";
}

juce::String sha256 (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return juce::SHA256 (stream).toHexString();
}

/** The real editor of a prepared processor in a window at the screen's top-left, clicked with
    real X input (xdotool), so its buttons take the path a user's click takes. */
class ListenerPanelWindow : public ::testing::Test
{
protected:
    ListenerPanelWindow()
    {
        // Responses are made at the session's rate, so only a prepared processor makes them;
        // prepared as a host prepares it.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        editor.setTopLeftPosition (0, 0);
        editor.addToDesktop (0);
        editor.setVisible (true);
        test::pumpFor (300);
    }

    ~ListenerPanelWindow() override
    {
        editor.removeFromDesktop();
        processor.releaseResources();
        scratch.deleteRecursively();
    }

    void click (juce::Component& target)
    {
        const auto centre = target.getScreenBounds().getCentre();
        juce::ChildProcess xdotool;
        ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1",
                                                        "mousemove", "5", "530" }));
        ASSERT_TRUE (xdotool.waitForProcessToFinish (20000));
        ASSERT_EQ (xdotool.getExitCode(), 0u);
    }

    bool shows (juce::Label& line, const juce::String& text) { return test::pumpUntil ([&] { return line.getText() == text; }, madeWithin); }

    juce::Colour messageColour() { return panel.getMessageLine().findColour (juce::Label::textColourId); }

    const juce::File scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("listener-panel", {});
    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor { processor, processor.getApvtsManager() };
    ListenerPanel& panel = editor.getListenerPanel();
};

// (a) and (c): a set dropped on the window is made while the built-in one plays, then named in the
// panel and saved with its SHA-256; "Built-in", clicked, goes back. The drop is the editor's
// filesDropped called as JUCE calls it once the windowing system has delivered a drop (the
// window tests through the bundle drop over X).
TEST_F (ListenerPanelWindow, ADroppedSetIsMadeNamedAndSavedAndBuiltInGoesBack)
{
    ASSERT_TRUE (sharedSet.existsAsFile()) << sharedSet.getFullPathName();
    EXPECT_EQ (panel.getHrtfLine().getText(), "HRTF: Built-in");
    EXPECT_EQ (panel.getHeadphonesLine().getText(), "Headphones: None");
    EXPECT_FALSE (panel.getProgressBar().isVisible());
    EXPECT_EQ (savedAttribute (processor, "hrtfFile"), "");

    editor.filesDropped ({ sharedSet.getFullPathName() }, 400, 300);

    // Under way: the progress bar shows, the old set is still the one named and saved.
    EXPECT_TRUE (panel.getProgressBar().isVisible());
    EXPECT_EQ (panel.getMessageLine().getText(), juce::String::fromUTF8 ("Making the listener's responses\xe2\x80\xa6"));
    EXPECT_EQ (panel.getHrtfLine().getText(), "HRTF: Built-in");
    EXPECT_EQ (savedAttribute (processor, "hrtfFile"), "");

    ASSERT_TRUE (shows (panel.getHrtfLine(), "HRTF: LISTEN_1002_IRC_1002_C_HRIR.sofa")) << panel.getMessageLine().getText();
    EXPECT_FALSE (panel.getProgressBar().isVisible());
    EXPECT_EQ (messageColour(), juce::Colour (palette::light_CAPTION)) << "a remark on a set that loaded is no error: " << panel.getMessageLine().getText();
    EXPECT_EQ (savedAttribute (processor, "hrtfFile"), sharedSet.getFullPathName());
    EXPECT_EQ (savedAttribute (processor, "hrtfSha256"), sha256 (sharedSet));

    click (panel.getBuiltInButton());
    EXPECT_TRUE (shows (panel.getHrtfLine(), "HRTF: Built-in"));
    EXPECT_TRUE (test::pumpUntil ([&] { return savedAttribute (processor, "hrtfFile").isEmpty(); }, 5000));
    EXPECT_EQ (savedAttribute (processor, "hrtfSha256"), "");
}

// (b): whatever the panel cannot use is explained in one line in the skin's error colour, and the
// choice that plays (here a headphone correction, chosen as the file chooser's callback chooses
// it) stays named and saved. "None", clicked, then removes the correction.
TEST_F (ListenerPanelWindow, RefusedFilesAreExplainedAndChangeNothingAndNoneRemovesTheCorrection)
{
    const auto folder = scratch;
    ASSERT_TRUE (folder.createDirectory());
    const auto correction = folder.getChildFile ("Studio Cans.txt");
    ASSERT_TRUE (correction.replaceWithText ("Preamp: -4.0 dB\nFilter 1: ON PK Fc 3000 Hz Gain -4.0 dB Q 2.0\n"));
    const auto textAsSofa = folder.getChildFile ("notes.sofa");
    ASSERT_TRUE (textAsSofa.replaceWithText ("These are notes about a listening test, not an HRTF set.\n"));
    const auto document = folder.getChildFile ("cover.pdf");
    ASSERT_TRUE (document.replaceWithText ("%PDF-1.4\n"));

    panel.choose (correction);
    ASSERT_TRUE (shows (panel.getHeadphonesLine(), "Headphones: Studio Cans.txt")) << panel.getMessageLine().getText();
    const auto stateWithCorrection = savedListener (processor);
    ASSERT_NE (stateWithCorrection, nullptr);
    EXPECT_EQ (stateWithCorrection->getStringAttribute ("headphoneEqSha256"), sha256 (correction));

    struct Refusal
    {
        const char* what;
        juce::StringArray dropped;
        juce::String says; // a part of the message line
    };
    const Refusal refusals[] = {
        { "a .sofa that is text", { textAsSofa.getFullPathName() }, "notes.sofa" },
        { "a document", { document.getFullPathName() }, "cover.pdf is neither an HRTF set (.sofa) nor a headphone correction (.txt, .wav)." },
        { "two files at once", { sharedSet.getFullPathName(), correction.getFullPathName() }, "Drop one file at a time." },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.what);
        editor.filesDropped (refusal.dropped, 400, 300);
        EXPECT_TRUE (test::pumpUntil ([&] { return panel.getMessageLine().getText().contains (refusal.says) && ! panel.getProgressBar().isVisible(); },
                                      madeWithin))
            << panel.getMessageLine().getText();
        EXPECT_EQ (messageColour(), juce::Colour (palette::light_ERROR_TEXT));
        EXPECT_EQ (panel.getHrtfLine().getText(), "HRTF: Built-in");
        EXPECT_EQ (panel.getHeadphonesLine().getText(), "Headphones: Studio Cans.txt");
        const auto state = savedListener (processor);
        ASSERT_NE (state, nullptr);
        EXPECT_TRUE (state->isEquivalentTo (stateWithCorrection.get(), false)) << state->toString();
    }

    // The message follows the skin: the dark skin's error colour once the switch is pressed.
    click (editor.getControlView().getSkinModeButton());
    EXPECT_TRUE (test::pumpUntil ([&] { return messageColour() == juce::Colour (palette::dark_ERROR_TEXT); }, 5000));
    EXPECT_EQ (panel.getHrtfLine().findColour (juce::Label::textColourId), juce::Colour (palette::dark_TITLE));

    // A choice clears the panel's own refusal.
    click (panel.getNoneButton());
    EXPECT_TRUE (shows (panel.getHeadphonesLine(), "Headphones: None"));
    EXPECT_TRUE (test::pumpUntil ([&] { return savedAttribute (processor, "headphoneEqFile").isEmpty(); }, 5000));
    EXPECT_EQ (panel.getMessageLine().getText(), "");
}

} // namespace
} // namespace quorvane
