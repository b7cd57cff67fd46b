#pragma once

namespace quorvane::test
{

/** A bare X server (Xvfb, no window manager) lacks atoms that every window manager creates and
    that JUCE's windows use without checking, "WM_PROTOCOLS" first of all: the first window a
    test opens then dies with BadAtom. This creates them through a connection of its own, kept
    open for the process's life so that the server does not reset and forget them. Does nothing
    without a display. */
void prepareBareDisplay();

} // namespace quorvane::test
