// JUCE's own X declarations (its display and lock), before anything includes its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/X11InputWaker.h"

namespace tulo
{

X11InputWaker::X11InputWaker (juce::Component& windowToWake) : window (windowToWake)
{
    startTimer (intervalMs);
}

X11InputWaker::~X11InputWaker()
{
    stopTimer();
}

void X11InputWaker::timerCallback()
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = window.getPeer();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr || peer == nullptr)
        return;

    auto* display = windowSystem->getDisplay();
    const auto target = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    // Only what is already in the queue: no request to the server, so an idle program stays idle.
    if (XEventsQueued (display, QueuedAlready) == 0)
        return;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = target;
    wake.xclient.message_type = XInternAtom (display, "TULO_WAKE", False);
    wake.xclient.format = 32;

    XSendEvent (display, target, False, NoEventMask, &wake);
    XFlush (display);
   #endif
}

} // namespace tulo
