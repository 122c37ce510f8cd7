#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tulo
{

/** Starts a program as a child process that cannot outlive the thread that started it.

    The kernel kills the child (SIGKILL) when that thread ends, however it ends: a crash or a
    SIGKILL of the whole starting process included. So a child is started only on a thread
    that waits for it, or ends it, before the thread itself ends; a helper thread that ends
    earlier takes the child with it.

    The child runs in a process group of its own, so that a kill of that group ends it with
    whatever it starts there, and a kill of the starter's group does not reach it. It gets the
    three standard streams it is given and no other descriptor of its starter's.
*/
struct TiedChildProcess
{
    /** The child's standard input, output and error: descriptors of the caller, which keeps
        them (they may be close-on-exec, and the same one may serve twice); -1 is /dev/null.
    */
    struct Streams
    {
        int input = -1;
        int output = -1;
        int error = -1;
    };

    /** A started child's process id; or 0, with the errno value that tells why, when it could
        not be started (the program missing or not executable, no process to be had, or the
        child not made as promised above).
    */
    struct Started
    {
        pid_t pid = 0;
        int error = 0;
    };

    /** Runs arguments[0], a path or a bare name looked up in PATH as the shell does, with all
        the arguments. Returns once the program runs in the child, or with the reason it does
        not; a child whose program did not start has been reaped.
    */
    static Started start (const juce::StringArray& arguments, Streams streams);
};

} // namespace tulo
