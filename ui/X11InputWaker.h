#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** Keeps input from waiting in JUCE's X connection.

    JUCE 7.0.5 on Linux handles X events only when the connection's socket becomes readable.
    Its own requests that wait for a reply (painting, focus and pointer queries) read whatever
    the server has sent meanwhile into Xlib's queue; a click or key read that way stays there,
    unhandled, until some later event arrives - with an idle mouse, possibly never. A few times
    a second this looks into that queue and, when something waits in it, has the server send
    the window an empty message, whose arrival makes JUCE handle the whole queue.

    Does nothing where JUCE has no X connection (no display, or not Linux).
*/
class X11InputWaker : private juce::Timer
{
public:
    /** Watches for the window's sake; the window must outlive this. */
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
