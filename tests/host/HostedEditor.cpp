/*
 * Puts the plug-in's editor on the desktop inside a bare top-level component that follows the
 * editor's size, and gives tests helpers that run xdotool and ImageMagick's import as child
 * processes. The constructor creates the editor, sizes the window to it, shows it and settles. The
 * destructor takes the editor out, deletes it and only then removes the window. Both helpers go
 * through one runner that waits up to 20 s and counts only exit code 0 as success.
 */
#include "HostedEditor.h"

#include "support/MessageLoop.h"

namespace quorvane::test
{

struct HostedEditor::Window : juce::Component
{
    // Whenever the editor resizes itself, the window takes the same size, so the window never
    // clips or pads the editor.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child != nullptr)
            setSize (child->getWidth(), child->getHeight());
    }
};

HostedEditor::HostedEditor (juce::AudioPluginInstance& plugin, juce::Point<int> topLeft)
    : window (std::make_unique<Window>())
{
    editor = plugin.createEditorIfNeeded();
    // Without an editor the window is never put on the desktop, and getBounds then returns an
    // empty rectangle.
    if (editor == nullptr)
        return;

    window->setOpaque (true);
    window->setTopLeftPosition (topLeft);
    window->setSize (editor->getWidth(), editor->getHeight());
    window->addAndMakeVisible (editor);
    // Style flags 0 give no title bar or border, so the window's top-left is the editor's
    // top-left.
    window->addToDesktop (0);
    window->setVisible (true);
    settle();
}

HostedEditor::~HostedEditor()
{
    if (editor != nullptr)
    {
        // The editor is detached before it is deleted, so the window never holds a deleted child.
        window->removeChildComponent (editor);
        delete editor;
    }
    window->removeFromDesktop();
    settle (50);
}

juce::Rectangle<int> HostedEditor::getBounds() const
{
    return editor != nullptr ? editor->getBounds() : juce::Rectangle<int>();
}

void HostedEditor::requestSize (int width, int height)
{
    // The editor must exist. If it settles on another size, childBoundsChanged resizes the window
    // to match.
    editor->setSize (width, height);
    settle();
}

void HostedEditor::settle (int ms)
{
    pumpFor (ms);
}

namespace
{
bool run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    // The output is read to the end and discarded before waiting.
    process.readAllProcessOutput();
    return process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
}
} // namespace

bool xdotool (const juce::String& arguments)
{
    // Text inside double quotes stays one argument.
    auto command = juce::StringArray::fromTokens (arguments, " ", "\"");
    command.insert (0, "xdotool");
    const auto ok = run (command);
    // Settles even on failure, so the editor has handled whatever input did arrive before the test
    // looks.
    HostedEditor::settle (150);
    return ok;
}

juce::Image screenshot (int width, int height, const juce::File& file)
{
    // Without a file, a temporary PNG is used and deleted once it is loaded.
    const auto target = file != juce::File() ? file : juce::File::createTempFile (".png");
    target.getParentDirectory().createDirectory();
    // For example 800 and 600 give "800x600+0+0", the screen's top-left area. +repage drops the
    // crop offset from the saved image.
    const auto geometry = juce::String (width) + "x" + juce::String (height) + "+0+0";
    if (! run ({ "import", "-window", "root", "-crop", geometry, "+repage", target.getFullPathName() }))
        return {};

    auto image = juce::ImageFileFormat::loadFrom (target);
    if (file == juce::File())
        target.deleteFile();
    return image;
}

juce::File getScreenshotDirectory()
{
    return juce::File (QUORVANE_SCREENSHOT_DIR);
}

} // namespace quorvane::test
