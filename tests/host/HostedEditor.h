#pragma once

#include "HostTestSupport.h"

#include <memory>

namespace quorvane::test
{

/** The plug-in's editor as a host shows it: JUCE's VST3 hosting embeds the plug-in's own X
    window into an undecorated host window at the screen's top-left, which follows the editor's
    size. Screen pixel (x, y) is editor pixel (x, y), so real input (xdotool) and screenshots
    (ImageMagick) can address the editor's design positions directly. Message thread. */
class HostedEditor
{
public:
    /** `topLeft` other than the origin puts the window elsewhere (off the screen, for tests that
        must not show up in another test's screenshots). */
    explicit HostedEditor (juce::AudioPluginInstance& plugin, juce::Point<int> topLeft = {});
    ~HostedEditor();

    juce::AudioProcessorEditor& getEditor() { return *editor; }
    juce::Rectangle<int> getBounds() const;

    /** Asks for a size as a host does; the plug-in answers with the size it accepts. */
    void requestSize (int width, int height);

    /** Lets both sides handle what is pending (X events, timers, repaints) for `ms`. */
    static void settle (int ms = 300);

private:
    struct Window;
    std::unique_ptr<Window> window;
    juce::AudioProcessorEditor* editor = nullptr;
};

/** Runs xdotool with `arguments` (for example "mousemove 10 20 click 1") and waits for it. */
bool xdotool (const juce::String& arguments);

/** The screen's area (0, 0, width, height) as an image, taken with ImageMagick's `import` from the
    root window, and saved to `file` when that is given. */
juce::Image screenshot (int width, int height, const juce::File& file = {});

/** Where screenshots of this build go. */
juce::File getScreenshotDirectory();

} // namespace quorvane::test
