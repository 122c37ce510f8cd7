#pragma once

#include "XvfbSession.h"

#include <sys/types.h>

/** Sends a client message to a program's window so that it reaches the program right behind
    the reply to one of the program's own requests, both in one read: Xlib takes the message off
    the socket while it takes the reply, and nothing on the socket tells the program's event
    loop that it is there.

    The server is grabbed until the program waits for a reply on the window's connection; the
    program is stopped, the server lets the reply go and the message follows it; then the
    program goes on. From then on the server stays grabbed while this lives, so that nothing
    more reaches the program: only what the program does with what it has read can act on the
    message. Every wait has a bound, and the program is never left stopped.
*/
class MessageBehindAReply
{
public:
    MessageBehindAReply (XvfbSession& x, pid_t program, Window window, XEvent message, int boundMs);

    /** Lets the server go (and the program, had it been left stopped). */
    ~MessageBehindAReply();

    bool wasDelivered() const { return problem.isEmpty(); }

    /** Why the message was not delivered so; empty when it was. */
    const juce::String& getProblem() const { return problem; }

private:
    void grab();
    void ungrab();
    void stop();
    void resume();

    /** The program's descriptor of the window's connection (a probe sent to the window lands
        there), or -1.
    */
    int findWindowsConnection (Window window, juce::uint32 until);

    /** One try at the moment: false when the program waited for a reply elsewhere. */
    bool deliver (int connection, Window window, XEvent& message, juce::uint32 until);

    Display* display;
    pid_t program;
    bool grabbed = false, stopped = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (MessageBehindAReply)
};
