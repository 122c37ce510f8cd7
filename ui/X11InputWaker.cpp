// JUCE's own X declarations (its display and lock), before anything includes its headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/X11InputWaker.h"

#if JUCE_LINUX
 // How a loop other than JUCE's own runs JUCE's handler for a descriptor.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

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

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr || window.getPeer() == nullptr)
        return;

    auto* display = windowSystem->getDisplay();

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;

        // Xlib's queue, and what its library read off the socket behind a reply: this reads
        // without waiting and sends the server nothing, so an idle program stays idle.
        if (XEventsQueued (display, QueuedAfterReading) == 0)
            return;
    }

    // JUCE's handler takes the lock itself, and handles everything that is queued.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
   #endif
}

} // namespace tulo
