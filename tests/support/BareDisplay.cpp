/*
 * Prepares an X display for the tests: libX11 is loaded at run time, one connection is opened and
 * held in static storage, an error handler that reports and goes on is installed, and
 * window-manager atoms are created on that connection. Any step that cannot be taken ends the call
 * quietly.
 */
#include "support/BareDisplay.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

namespace quorvane::test
{

namespace
{
// Returning 0 lets Xlib carry on after printing the error.
int reportXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "X error %d (request %d.%d, resource 0x%lx) ignored, as hosts do\n",
                  event->error_code, event->request_code, event->minor_code, event->resourceid);
    return 0;
}
} // namespace

void prepareBareDisplay()
{
    // libX11 is loaded at run time, as JUCE loads it, so the tests do not link it; only its
    // header's types are used.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    auto openDisplay = reinterpret_cast<decltype (&XOpenDisplay)> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<decltype (&XInternAtom)> (dlsym (x11, "XInternAtom"));
    auto flush = reinterpret_cast<decltype (&XFlush)> (dlsym (x11, "XFlush"));
    auto setErrorHandler = reinterpret_cast<decltype (&XSetErrorHandler)> (dlsym (x11, "XSetErrorHandler"));
    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr || setErrorHandler == nullptr)
        return;

    // Static, so it is opened on the first call only: a later call reuses this connection, or
    // finds it null again if the first open failed.
    static Display* display = openDisplay (nullptr);
    if (display == nullptr)
        return;

    setErrorHandler (reportXError);

    // False asks the server to create each atom that does not exist yet.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
        internAtom (display, name, False);
    flush (display);
}

} // namespace quorvane::test
