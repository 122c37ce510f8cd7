/*
 * Runs a private Xvfb server and one Xlib connection to it. The constructor reads the display
 * number the server chooses from a pipe, opens the display and exports DISPLAY. Any failure
 * returns early with display left null, which isRunning reports. The waiting queries retry a probe
 * every 50 ms through poll, each round under a fresh ScopedVanishingWindowsAllowed. The title
 * searches walk the window tree with findWindow.
 */
#include "XvfbSession.h"

#include "ForkedChild.h"
#include "connection/TiedChildProcess.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

// The program under test creates and destroys windows while this client walks the tree, so a
// window can vanish between two requests. Xlib's default handler ends the whole test process on
// such an error; while this guard lives, an error only makes the request report failure.
XvfbSession::ScopedVanishingWindowsAllowed::ScopedVanishingWindowsAllowed (Display* d) : display (d)
{
    // Syncing first lets errors from earlier requests reach the handler that was in place when
    // those requests were made.
    XSync (display, False);
    previous = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}

XvfbSession::ScopedVanishingWindowsAllowed::~ScopedVanishingWindowsAllowed()
{
    // Syncing again before restoring makes errors from requests made under the guard arrive while
    // the ignoring handler is still installed.
    XSync (display, False);
    XSetErrorHandler (previous);
}

XvfbSession::XvfbSession (bool makeWindowManagerAtoms)
{
    // The server picks a free display itself and tells its number once it is ready, so two
    // tests that start at the same moment never end up on one server. Started tied, with its
    // process id known: it can be asked to end, and goes with the test however that ends.
    int output[2] {};

    if (::pipe2 (output, O_CLOEXEC) != 0)
        return;

    const auto started = tulo::TiedChildProcess::start ({ "Xvfb", "-displayfd", "1", "-screen", "0", "1600x900x24", "-nolisten", "tcp" },
                                                        { -1, output[1], -1 });
    ::close (output[1]);
    // The parent's write end was closed just above. If the server dies before writing its number,
    // the read below then sees end of file instead of waiting forever.
    serverOutput = output[0];
    server = started.pid;

    if (server <= 0)
        return;

    juce::String number;

    // The number is read one byte at a time up to the newline: "7\n" gives the name ":7".
    for (char c = 0; ::read (serverOutput, &c, 1) == 1 && c != '\n';)
        number += c;

    // An empty or non-numeric answer leaves the session not running. The emptiness check is needed
    // because an empty text passes containsOnly.
    if (! number.containsOnly ("0123456789") || number.isEmpty())
        return;

    const auto name = ":" + number;
    display = XOpenDisplay (name.toRawUTF8());

    if (display == nullptr)
        return;

    // On a desktop the window manager has made these long before any program starts; JUCE
    // only uses the ones that exist.
    if (makeWindowManagerAtoms)
        for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                            "_MOTIF_WM_HINTS", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_NAME", "UTF8_STRING" })
            XInternAtom (display, atom, False);

    // DISPLAY is set only once the server has answered and the atoms are interned, so programs
    // started afterwards never find a display that is not ready.
    XSync (display, False);
    setenv ("DISPLAY", name.toRawUTF8(), 1);
}

XvfbSession::~XvfbSession()
{
    if (display != nullptr)
        XCloseDisplay (display);

    // Asked to end, the server removes its socket in /tmp/.X11-unix; killed, it would leave it
    // there with nothing listening. So it is killed only when it outstays the bound.
    if (server > 0)
    {
        ::kill (server, SIGTERM);
        tulo::test::ForkedChild::reapWithin (server, 5000);
    }

    if (serverOutput >= 0)
        ::close (serverOutput);
}

juce::String XvfbSession::titleOf (Window window) const
{
    const auto netName = XInternAtom (display, "_NET_WM_NAME", False);
    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    // _NET_WM_NAME, else WM_NAME in whatever text type the program used.
    for (auto [property, wanted] : { std::pair<Atom, Atom> { netName, utf8 }, { XA_WM_NAME, AnyPropertyType } })
    {
        // Up to 1024 32-bit units of the property are read. Format 8 is required, so that count is
        // a byte count for fromUTF8.
        const auto status = XGetWindowProperty (display, window, property, 0, 1024, False, wanted,
                                                &type, &format, &count, &remaining, &data);
        juce::String title;

        if (status == Success && type != None && format == 8 && data != nullptr)
            title = juce::String::fromUTF8 ((const char*) data, (int) count);

        if (data != nullptr)
            XFree (data);

        // The pointer is reset so that a later round in which no data comes back does not free the
        // same block twice.
        data = nullptr;

        if (title.isNotEmpty())
            return title;
    }

    return {};
}

std::optional<pid_t> XvfbSession::ownerOf (Window window) const
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> owner;

    // Xlib hands format-32 data to the client as an array of long, hence the read through unsigned
    // long. Any other type, format or count leaves the result empty.
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                            &type, &format, &count, &remaining, &data) == Success
        && type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr)
        owner = (pid_t) *reinterpret_cast<const unsigned long*> (data);

    if (data != nullptr)
        XFree (data);

    return owner;
}

std::optional<Window> XvfbSession::findWindow (Window parent, const juce::String& title, std::optional<pid_t> owner) const
{
    Window root = 0, ignored = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    // A window that went away makes XQueryTree fail, which yields nothing for this subtree.
    if (XQueryTree (display, parent, &root, &ignored, &children, &count) == 0)
        return {};

    std::optional<Window> found;

    for (unsigned int i = 0; i < count && ! found; ++i)
    {
        XWindowAttributes attributes;

        // The search is depth-first, in the order XQueryTree lists the children. A viewable child
        // with the title, and with that _NET_WM_PID when an owner is given, is taken. Every other
        // child, mapped or not, is searched in turn. When an owner is given, a window without
        // _NET_WM_PID never matches.
        if (XGetWindowAttributes (display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable
            && titleOf (children[i]) == title && (! owner || ownerOf (children[i]) == owner))
            found = children[i];
        else
            found = findWindow (children[i], title, owner);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

juce::Image XvfbSession::capture (Window window) const
{
    const ScopedVanishingWindowsAllowed guard (display);
    XWindowAttributes attributes;

    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    auto* pixels = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height, AllPlanes, ZPixmap);

    if (pixels == nullptr)
        return {};

    // A true-colour visual: each channel is where its mask says, of whatever width.
    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return (juce::uint8) 0;

        while ((mask & 1) == 0)
        {
            mask >>= 1;
            pixel >>= 1;
        }

        // The mask is shifted down to its lowest set bit together with the pixel, then scaled to
        // 0..255. Mask 0xff0000 with pixel 0x804020 gives 0x80 * 255 / 0xff = 128, and a five-bit
        // mask 0x1f at full value gives 255.
        return (juce::uint8) (((pixel & mask) * 255) / mask);
    };

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);

    for (int py = 0; py < attributes.height; ++py)
    {
        for (int px = 0; px < attributes.width; ++px)
        {
            const auto pixel = XGetPixel (pixels, px, py);
            image.setPixelAt (px, py, juce::Colour (channel (pixel, pixels->red_mask), channel (pixel, pixels->green_mask),
                                                    channel (pixel, pixels->blue_mask)));
        }
    }

    XDestroyImage (pixels);
    return image;
}

template <typename Probe>
auto XvfbSession::poll (int timeoutMs, Probe probe) const -> decltype (probe())
{
    // Rounds are counted rather than clock time. A timeoutMs of 120 probes at 0, 50 and 100 ms of
    // sleep, and the time the probes take comes on top. A timeoutMs of 0 or less never probes.
    for (int waited = 0; waited < timeoutMs; waited += 50)
    {
        const ScopedVanishingWindowsAllowed guard (display);

        if (auto found = probe())
            return found;

        juce::Thread::sleep (50);
    }

    return {};
}

std::optional<Window> XvfbSession::waitForWindow (const juce::String& title, int timeoutMs, std::optional<pid_t> owner) const
{
    return poll (timeoutMs, [&] { return findWindow (DefaultRootWindow (display), title, owner); });
}

bool XvfbSession::waitForNoWindow (const juce::String& title, int timeoutMs, std::optional<pid_t> owner) const
{
    return poll (timeoutMs, [&]
    {
        // The answer is inverted: the wait succeeds on the first round that finds no such window.
        return findWindow (DefaultRootWindow (display), title, owner) ? std::nullopt : std::optional<bool> (true);
    }).has_value();
}

std::optional<XSizeHints> XvfbSession::waitForFixedSize (Window window, int timeoutMs) const
{
    return poll (timeoutMs, [&]() -> std::optional<XSizeHints>
    {
        XSizeHints hints {};
        long supplied = 0;

        // Both PMinSize and PMaxSize must be set. Whether the two sizes are equal is left to the
        // caller.
        if (XGetWMNormalHints (display, window, &hints, &supplied) != 0
            && (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0)
            return hints;

        return {};
    });
}

bool XvfbSession::waitForFrame (Window window, int timeoutMs) const
{
    return poll (timeoutMs, [&]
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const auto known = XQueryTree (display, window, &root, &parent, &children, &count) != 0;

        if (children != nullptr)
            XFree (children);

        // A window the server no longer knows keeps the wait going. Once its parent differs from
        // the root, a window manager has reparented it.
        return known && parent != root ? std::optional<bool> (true) : std::nullopt;
    }).has_value();
}

juce::StringArray XvfbSession::protocolsOf (Window window) const
{
    const ScopedVanishingWindowsAllowed guard (display);
    Atom* protocols = nullptr;
    int count = 0;
    juce::StringArray names;

    if (XGetWMProtocols (display, window, &protocols, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
        {
            if (auto* name = XGetAtomName (display, protocols[i]))
            {
                names.add (name);
                XFree (name);
            }
        }

        XFree (protocols);
    }

    return names;
}

XEvent XvfbSession::deleteWindowRequest (Window window) const
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    // l[0] names the protocol and l[1] carries its timestamp, the layout WM_PROTOCOLS client
    // messages use.
    event.xclient.data.l[1] = CurrentTime;
    return event;
}

void XvfbSession::sendDeleteWindow (Window window) const
{
    const ScopedVanishingWindowsAllowed guard (display);
    auto event = deleteWindowRequest (window);
    // With an empty event mask and no propagation, the X server delivers the event to the client
    // that created the window.
    XSendEvent (display, window, False, NoEventMask, &event);
}
