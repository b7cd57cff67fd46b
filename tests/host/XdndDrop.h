#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

namespace quorvane::test
{

/** Drops `files` at screen point `where` as a file manager drops them over X (XDND, at the version the target announces),
    since xdotool cannot drag a file from outside: this process owns the drag, sends XdndEnter,
    XdndPosition and XdndDrop to the deepest window under the point that announces XdndAware (the
    plug-in's own window inside the host's), and hands the files over as text/uri-list when the
    target asks. The host's message thread is pumped meanwhile, since the plug-in reads X events
    through the host's run loop. True once the target answered with XdndFinished. */
bool dropFilesOverX (const juce::StringArray& files, juce::Point<int> where, int timeoutMilliseconds = 10000);

} // namespace quorvane::test
