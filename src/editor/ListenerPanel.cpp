/*
 * Shows which HRTF set and headphone correction the listener setup plays, and takes new choices
 * from the buttons, the file chooser or dropped files. Every choice goes through choose or say,
 * which pass it to the setup or store a refusal and then call refresh. refresh rebuilds all three
 * lines, the progress bar and the message colour from the setup's status and that refusal. The
 * setup's change broadcasts call refresh again, and the "isDark" property of the config tree
 * re-colours the lines through applySkin, which reads the error flag that refresh leaves in shown.
 */
#include "editor/ListenerPanel.h"

#include "core/PluginProcessor.h"
#include "editor/EditorGeometry.h"
#include "editor/ZemLookAndFeel.h"

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
namespace Geometry = ListenerPanelGeometry;

// Skin colours: line for the HRTF and headphone lines, caption for the button text and ordinary
// messages, error for a message that says why a file was refused.
struct SkinColours
{
    juce::Colour line, caption, error;
};

const SkinColours lightColours { juce::Colour (palette::light_TITLE), juce::Colour (palette::light_CAPTION), juce::Colour (palette::light_ERROR_TEXT) };
const SkinColours darkColours { juce::Colour (palette::dark_TITLE), juce::Colour (palette::dark_CAPTION), juce::Colour (palette::dark_ERROR_TEXT) };
// The progress bar keeps these two colours in both skins.
const juce::Colour colProgressTrack { palette::light_WELL };
const juce::Colour colProgressFill { palette::common_ACCENT };

const juce::String hrtfPatterns { "*.sofa" };
const juce::String headphoneEqPatterns { "*.txt;*.wav" };
const juce::String makingText = juce::String::fromUTF8 ("Making the listener's responses\xe2\x80\xa6");
const juce::String oneFileText { "Drop one file at a time." };

// The message for a file that is neither kind; say shows it in the error colour.
juce::String refusalFor (const juce::File& file)
{
    return file.getFileName() + " is neither an HRTF set (.sofa) nor a headphone correction (.txt, .wav).";
}
} // namespace

// hasFileExtension takes "txt;wav" as either extension, so a file with some other extension, or
// with none, is other.
ListenerFileKind listenerFileKindOf (const juce::File& file)
{
    if (file.hasFileExtension ("sofa"))
        return ListenerFileKind::hrtf;
    if (file.hasFileExtension ("txt;wav"))
        return ListenerFileKind::headphoneEq;
    return ListenerFileKind::other;
}

const juce::String& ListenerPanel::getHrtfPatterns()
{
    return hrtfPatterns;
}

const juce::String& ListenerPanel::getHeadphoneEqPatterns()
{
    return headphoneEqPatterns;
}

ListenerPanel::ListenerPanel (ListenerSetup& listenerSetup, juce::ValueTree config)
    : setup (listenerSetup), configState (std::move (config))
{
    // The panel takes no clicks itself, only its children do, so clicks between its controls pass
    // to the component beneath it.
    setInterceptsMouseClicks (false, true);

    for (auto* line : { &hrtfLine, &headphonesLine, &messageLine })
    {
        line->setJustificationType (juce::Justification::centredLeft);
        line->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (*line);
    }
    hrtfLine.setName ("ListenerHrtf");
    headphonesLine.setName ("ListenerHeadphones");
    messageLine.setName ("ListenerMessage");

    loadHrtf.setName (juce::String ("LoadHrtf") + ButtonStyle::lineText);
    builtIn.setName (juce::String ("BuiltIn") + ButtonStyle::lineText);
    loadEq.setName (juce::String ("LoadEq") + ButtonStyle::lineText);
    none.setName (juce::String ("None") + ButtonStyle::lineText);
    for (auto* button : { &loadHrtf, &builtIn, &loadEq, &none })
        addAndMakeVisible (*button);

    progressBar.setPercentageDisplay (false);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, colProgressTrack);
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colProgressFill);
    addChildComponent (progressBar);

    // Each chooser opens in the folder of the file chosen now; the last argument tells the
    // callback which kind it may accept.
    loadHrtf.onClick = [this] { openChooser ("Choose an HRTF set", hrtfPatterns, setup.getChoice().hrtfFile, true); };
    loadEq.onClick = [this] { openChooser ("Choose a headphone correction", headphoneEqPatterns, setup.getChoice().headphoneEqFile, false); };
    builtIn.onClick = [this]
    {
        // Clears the panel's own refusal, so the setup's next message can show instead.
        refusal = {};
        setup.chooseHrtf ({});
    };
    none.onClick = [this]
    {
        refusal = {};
        setup.chooseHeadphoneEq ({});
    };

    // Lines are filled before the panel listens, and the destructor stops listening in the reverse
    // order.
    applySkin();
    refresh();
    setup.addChangeListener (this);
    configState.addListener (this);
}

ListenerPanel::~ListenerPanel()
{
    configState.removeListener (this);
    setup.removeChangeListener (this);
}

// Clears a refusal only for a file the setup takes; for any other file say shows the reason and
// refreshes, so the case returns before the refresh below.
void ListenerPanel::choose (const juce::File& file)
{
    switch (listenerFileKindOf (file))
    {
        case ListenerFileKind::hrtf:
            refusal = {};
            setup.chooseHrtf (file);
            break;
        case ListenerFileKind::headphoneEq:
            refusal = {};
            setup.chooseHeadphoneEq (file);
            break;
        case ListenerFileKind::other:
            say (refusalFor (file));
            return;
    }
    refresh();
}

// No paths at all also gets the one-file message.
void ListenerPanel::chooseFiles (const juce::StringArray& paths)
{
    // Two choices at once would race: each starts from the choice that plays.
    if (paths.size() != 1)
        say (oneFileText);
    else
        choose (juce::File (paths[0]));
}

// The refusal stays on the message line in the error colour until refresh sees a new, non-empty
// message from the setup, or a choice clears it.
void ListenerPanel::say (const juce::String& text)
{
    refusal = text;
    refresh();
}

// The chooser is kept in a member so it outlives this call while it runs asynchronously; opening
// another replaces it.
void ListenerPanel::openChooser (const juce::String& title, const juce::String& patterns, const juce::String& current, bool forHrtf)
{
    const auto start = current.isNotEmpty() ? juce::File (current).getParentDirectory()
                                            : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    chooser = std::make_unique<juce::FileChooser> (title, start, patterns);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<ListenerPanel> (this), forHrtf] (const juce::FileChooser& done)
                          {
                              const auto file = done.getResult();
                              // An empty result means the chooser was cancelled; the safe pointer
                              // is null once the panel has been deleted.
                              if (safe == nullptr || file == juce::File())
                                  return;
                              // The chooser's filter is a suggestion: the file's kind decides, as for a drop.
                              if (listenerFileKindOf (file) == (forHrtf ? ListenerFileKind::hrtf : ListenerFileKind::headphoneEq))
                                  safe->choose (file);
                              else
                                  safe->say (refusalFor (file));
                          });
}

void ListenerPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

// Only the isDark property of the config tree itself re-colours the panel; the same property on a
// child tree does nothing.
void ListenerPanel::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == configState && property == ConfigStateProperties::isDark)
        applySkin();
}

// Message precedence: the refusal first, then the setup's message, then the making-text while
// working. For example, a refusal shown beside the message "A" stays while the setup keeps saying
// "A", and gives way once the setup says "B".
void ListenerPanel::refresh()
{
    const auto status = setup.getStatus();

    // The setup's newer word replaces the panel's own.
    if (status.message != shown.message && status.message.isNotEmpty())
        refusal = {};

    hrtfLine.setText ("HRTF: " + status.hrtfName, juce::dontSendNotification);
    headphonesLine.setText ("Headphones: " + status.headphoneEqName, juce::dontSendNotification);

    const auto working = status.working;
    progress = status.progress;
    // The message row is laid out again only when the bar appears or disappears, because its
    // bounds depend on the bar's visibility.
    if (working != progressBar.isVisible())
    {
        progressBar.setVisible (working);
        layOutMessageRow();
    }

    juce::String text = status.message;
    auto isError = status.isError;
    if (refusal.isNotEmpty())
    {
        text = refusal;
        isError = true;
    }
    else if (working && text.isEmpty())
    {
        text = makingText;
    }
    messageLine.setText (text, juce::dontSendNotification);

    // shown must be updated before applySkin, which reads shown.isError to pick the message
    // colour.
    shown = status;
    shown.isError = isError;
    applySkin();
}

void ListenerPanel::applySkin()
{
    // A tree without isDark gets the light colours.
    const auto& colours = static_cast<bool> (configState.getProperty (ConfigStateProperties::isDark, false)) ? darkColours : lightColours;

    // setColour repaints only when the colour changes.
    hrtfLine.setColour (juce::Label::textColourId, colours.line);
    headphonesLine.setColour (juce::Label::textColourId, colours.line);
    messageLine.setColour (juce::Label::textColourId, shown.isError ? colours.error : colours.caption);
    for (auto* button : { &loadHrtf, &builtIn, &loadEq, &none })
        button->setColour (juce::TextButton::textColourOffId, colours.caption);
}

void ListenerPanel::layOutMessageRow()
{
    // Rectangles are in design pixels, scaled by width over designWidth; a panel twice the design
    // width doubles every rectangle.
    const auto scale = static_cast<double> (getWidth()) / Geometry::designWidth;
    messageLine.setBounds (scaleOutward (progressBar.isVisible() ? Geometry::messageBesideProgress : Geometry::message, scale));
}

void ListenerPanel::resized()
{
    const auto scale = static_cast<double> (getWidth()) / Geometry::designWidth;
    hrtfLine.setBounds (scaleOutward (Geometry::hrtfLine, scale));
    loadHrtf.setBounds (scaleOutward (Geometry::loadHrtfButton, scale));
    builtIn.setBounds (scaleOutward (Geometry::builtInButton, scale));
    headphonesLine.setBounds (scaleOutward (Geometry::headphonesLine, scale));
    loadEq.setBounds (scaleOutward (Geometry::loadEqButton, scale));
    none.setBounds (scaleOutward (Geometry::noneButton, scale));
    progressBar.setBounds (scaleOutward (Geometry::progressBar, scale));
    layOutMessageRow();
}

} // namespace quorvane
