#include "support/BareDisplay.h"

#include <dlfcn.h>

#include <initializer_list>

namespace quorvane::test
{

void prepareBareDisplay()
{
    // libX11 is loaded at run time, as JUCE loads it, so the tests do not link it.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Flush = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
        return;

    static void* display = openDisplay (nullptr);
    if (display == nullptr)
        return;

    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
        internAtom (display, name, 0);
    flush (display);
}

} // namespace quorvane::test
