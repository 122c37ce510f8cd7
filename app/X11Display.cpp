#include "app/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace tulo
{

X11Display::X11Display()
{
    // JUCE's connection is used from several threads; this must come before any Xlib call.
    XInitThreads();
    display = XOpenDisplay (getName().toRawUTF8());

    if (display == nullptr)
        return;

    // What JUCE looks up "if it exists" while it makes a window with a title bar and buttons.
    for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                        "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_MOTIF_WM_HINTS",
                        "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE",
                        "_NET_WM_ACTION_FULLSCREEN", "_NET_FRAME_EXTENTS" })
        XInternAtom (display, name, False);

    XSync (display, False);
}

X11Display::~X11Display()
{
    if (display == nullptr)
        return;

    if (heldHandle != 0)
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

    XCloseDisplay (display);
}

juce::String X11Display::getName()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    return name.isNotEmpty() ? name : ":0.0";
}

void X11Display::holdWindowAtItsSize (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return;

    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (heldHandle == 0)
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { handleEvents(); });

    heldWindow = &window;
    heldHandle = handle;

    // Told of every change of the window's properties, the hints among them.
    XSelectInput (display, handle, PropertyChangeMask);
    writeSizeHints();
    handleEvents();
}

void X11Display::writeSizeHints() const
{
    auto* peer = heldWindow != nullptr ? heldWindow->getPeer() : nullptr;

    if (peer == nullptr)
        return;

    if (XSizeHints* hints = XAllocSizeHints())
    {
        const auto bounds = peer->getBounds() * peer->getPlatformScaleFactor();
        hints->flags = PMinSize | PMaxSize | USPosition | USSize;
        hints->x = bounds.getX();
        hints->y = bounds.getY();
        hints->width = hints->min_width = hints->max_width = bounds.getWidth();
        hints->height = hints->min_height = hints->max_height = bounds.getHeight();

        XSetWMNormalHints (display, heldHandle, hints);
        XFree (hints);
    }

    XSync (display, False);
}

bool X11Display::showsHeldSize() const
{
    auto* peer = heldWindow != nullptr ? heldWindow->getPeer() : nullptr;

    if (peer == nullptr)
        return true; // nothing left to hold

    const auto bounds = peer->getBounds() * peer->getPlatformScaleFactor();
    XSizeHints hints {};
    long supplied = 0;

    return XGetWMNormalHints (display, heldHandle, &hints, &supplied) != 0
        && (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0
        && hints.min_width == bounds.getWidth() && hints.max_width == bounds.getWidth()
        && hints.min_height == bounds.getHeight() && hints.max_height == bounds.getHeight();
}

void X11Display::handleEvents()
{
    // Every request here may read events into Xlib's queue, where they would not wake the
    // event loop again: drain the queue until a pass leaves the hints as they should be.
    for (;;)
    {
        bool hintsChanged = false;

        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == PropertyNotify && event.xproperty.window == heldHandle
                && event.xproperty.atom == XA_WM_NORMAL_HINTS)
                hintsChanged = true;
        }

        if (! hintsChanged || showsHeldSize())
            return;

        writeSizeHints();
    }
}

} // namespace tulo
