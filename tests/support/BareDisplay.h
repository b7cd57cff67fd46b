#pragma once

namespace quorvane::test
{

/** Makes a bare X server (Xvfb, no window manager) behave like a desktop for the test programs.

    - It lacks atoms that every window manager creates and that JUCE's windows use without
      checking, "WM_PROTOCOLS" first of all: the first window a test opens then dies with BadAtom.
      They are created through a connection of our own, kept open for the process's life so that
      the server does not reset and forget them.
    - The test programs are the plug-in's host, and a host installs an X error handler: without
      one, Xlib ends the process on any error, also on one that another test process causes by
      closing a window while JUCE walks the window tree (BadWindow in XQueryTree). Errors are
      printed and the test goes on; tests judge what the window did, not what X said.

    Does nothing without a display. */
void prepareBareDisplay();

} // namespace quorvane::test
