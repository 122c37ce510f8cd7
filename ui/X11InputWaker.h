#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** Keeps input from waiting in JUCE's X connection.

    JUCE 7.0.5 on Linux handles X events only when the connection's socket becomes readable.
    Xlib reads the socket whenever it waits for a reply (painting, focus queries, the pointer
    query that JUCE makes every 100 ms): whatever the server has sent meanwhile - a click, a
    key, the window manager's close request - goes into Xlib's queue, or stays in its library's
    buffer behind the reply, and waits unhandled until some later event arrives; with an idle
    mouse, possibly never. A few times a second this looks into both and, when something waits
    there, runs JUCE's handler for the connection as its event loop would.

    (A message to the window through the server does not do: the flush that sends it reads it
    back into the queue whenever the server answers at once, and the loop wakes no more than
    before.)

    Does nothing where JUCE has no X connection (no display, or not Linux).
*/
class X11InputWaker : private juce::Timer
{
public:
    /** Watches while the window is on the screen; the window must outlive this. */
    explicit X11InputWaker (juce::Component& window);
    ~X11InputWaker() override;

    /** How often the queue is looked at: the longest an event can wait in it. */
    static constexpr int intervalMs = 50;

private:
    void timerCallback() override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (X11InputWaker)
};

} // namespace tulo
