/*
 * Simulates a file manager's XDND file drop from inside the test process. It opens its own X
 * connection, makes an unmapped window own XdndSelection, and walks from the root through the
 * windows under the point to the deepest one announcing XdndAware. It then sends that window
 * XdndEnter and XdndPosition. A polling loop serves the target's selection request with the files
 * as a CRLF-separated URI list, notes whether an XdndStatus accepted, sends XdndDrop once both
 * happened, and stops on XdndFinished or at the deadline, pumping the message loop between polls.
 */
#include "XdndDrop.h"

#include "support/MessageLoop.h"

// Last: Xlib's macros (None, Status, Bool) would clash with JUCE's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace quorvane::test
{
namespace
{
/** The XDND version `window` announces, 0 for none. */
long xdndVersionOf (Display* display, Window window, Atom xdndAware)
{
    // Reads at most one long (offset 0, length 1) without deleting the property; a window lacking
    // the property comes back with type 0 (None).
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const auto read = XGetWindowProperty (display, window, xdndAware, 0, 1, False, AnyPropertyType, &type, &format, &items, &left, &data);
    long version = 0;
    // A failed read, a missing property or a wrong format all leave version at 0, which the caller
    // treats as not aware.
    if (read == Success && type != 0 && format == 32 && items == 1 && data != nullptr)
        version = *reinterpret_cast<const long*> (data);
    // Xlib hands back data whenever the property exists, even when the checks above reject it, so
    // it is freed on every path.
    if (data != nullptr)
        XFree (data);
    return version;
}
} // namespace

bool dropFilesOverX (const juce::StringArray& files, juce::Point<int> where, int timeoutMilliseconds)
{
    // Opens a separate connection to the display named by DISPLAY; without one no drop is
    // possible, so failure is reported at once.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    // only_if_exists is False, so each atom is created on the server if no client has made it yet.
    const auto atom = [display] (const char* name) { return XInternAtom (display, name, False); };
    const auto xdndAware = atom ("XdndAware"), enter = atom ("XdndEnter"), position = atom ("XdndPosition"), status = atom ("XdndStatus"),
               drop = atom ("XdndDrop"), finished = atom ("XdndFinished"), selection = atom ("XdndSelection"),
               uriList = atom ("text/uri-list"), copy = atom ("XdndActionCopy");
    const auto root = DefaultRootWindow (display);

    // The drag's owner: a window never mapped, as a file manager's drag window is to the target.
    const auto source = XCreateSimpleWindow (display, root, -10, -10, 1, 1, 0, 0, 0);
    // Owning XdndSelection is what makes the target's request for the data arrive here as the
    // SelectionRequest handled below.
    XSetSelectionOwner (display, selection, source, CurrentTime);

    Window target = 0;
    long version = 0;
    // Descends one level per pass, the reported child becoming the next window; a later aware
    // window overwrites an earlier one. Example: root, then an aware frame at version 5, then an
    // aware inner view at version 3 leaves target on the inner view with version 3.
    for (Window window = root, child = 0;; window = child)
    {
        if (const auto announced = xdndVersionOf (display, window, xdndAware); announced > 0)
        {
            target = window;
            version = announced;
        }
        int x = 0, y = 0;
        // The walk ends when no child lies under the point (child 0) or when the translation
        // fails, as it does across screens.
        if (! XTranslateCoordinates (display, root, window, where.x, where.y, &x, &y, &child) || child == 0)
            break;
    }

    juce::String uris;
    for (const auto& file : files)
        uris << juce::URL (juce::File (file)).toString (false) << "\r\n";
    // Kept as one std::string so the same contiguous bytes serve every selection request.
    const auto list = uris.toStdString();

    // data.l[0] carries the source window in every message; l1 to l4 are filled per message type.
    const auto send = [&] (Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        // With an empty event mask the server delivers the event to the client that created
        // target.
        XSendEvent (display, target, False, NoEventMask, &event);
        // Flushed at once, since the loop may sit in pumpFor while the request waits in Xlib's
        // buffer.
        XFlush (display);
    };

    auto done = false;
    // With no aware window under the point nothing is sent and false is returned.
    if (target != 0)
    {
        // The lower of the two sides' versions, as the protocol asks (JUCE announces 3).
        send (enter, std::min (version, 5L) << 24, static_cast<long> (uriList), 0, 0);
        // Root coordinates packed into one long, x in the high 16 bits and y in the low 16: (300,
        // 200) becomes 0x012C00C8; the requested action is copy.
        send (position, 0, (static_cast<long> (where.x) << 16) | where.y, CurrentTime, static_cast<long> (copy));

        // answered: some XdndStatus accepted; served: the URI list was written for the target;
        // dropped: XdndDrop went out, so it is sent only once.
        auto answered = false, served = false, dropped = false;
        // The deadline runs from the first message, so the whole exchange up to XdndFinished must
        // fit in timeoutMilliseconds.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
        while (! done && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // Drains every queued event before deciding, so a status and a selection request that
            // arrive together are both seen in one pass.
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == SelectionRequest)
                {
                    const auto& request = event.xselectionrequest;
                    XEvent reply {};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.display = display;
                    reply.xselection.requestor = request.requestor;
                    reply.xselection.selection = request.selection;
                    reply.xselection.target = request.target;
                    reply.xselection.time = request.time;
                    // Property 0 (None) in the reply refuses the conversion; it is replaced only
                    // for a matching request.
                    reply.xselection.property = 0;
                    // Only XdndSelection converted to text/uri-list is served; any other selection
                    // or target gets the refusal.
                    if (request.selection == selection && request.target == uriList)
                    {
                        // Written as 8-bit items on the property the requestor named, replacing
                        // whatever it held, the whole list at once.
                        XChangeProperty (display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                         reinterpret_cast<const unsigned char*> (list.data()), static_cast<int> (list.size()));
                        reply.xselection.property = request.property;
                        served = true;
                    }
                    XSendEvent (display, request.requestor, False, NoEventMask, &reply);
                    XFlush (display);
                }
                else if (event.type == ClientMessage && event.xclient.message_type == status)
                {
                    // Bit 0 of data.l[1] is the accept flag; once one status accepts, answered
                    // stays true even if a later one refuses.
                    answered = answered || (event.xclient.data.l[1] & 1) != 0;
                }
                else if (event.type == ClientMessage && event.xclient.message_type == finished)
                {
                    // Ends the outer loop and becomes the return value.
                    done = true;
                }
            }

            // Dropped once the target accepts the drag and has had the list, as after a user's pause.
            if (answered && served && ! dropped)
            {
                // Pumping here lets the target's message thread handle what it has received before
                // the drop arrives.
                test::pumpFor (100);
                send (drop, 0, CurrentTime, 0, 0);
                dropped = true;
            }
            // The deadline is checked only after this pump, so the wait can overshoot by one pump
            // plus one drain.
            test::pumpFor (5);
        }
    }

    // Destroying the source also gives up the selection it owned, before the connection closes.
    XDestroyWindow (display, source);
    XCloseDisplay (display);
    return done;
}

} // namespace quorvane::test
