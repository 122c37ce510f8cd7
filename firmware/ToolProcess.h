#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tulo
{

/** One run of an outside tool, started from an argument list (never through a shell), its
    standard output and standard error read together as one text.

    Unlike juce::ChildProcess it tells when the program could not be started at all, and every
    wait has a bound: reading gives up at a deadline, and kill() ends the tool together with
    anything it started, so that a stuck tool cannot hold its caller.
*/
class ToolProcess
{
public:
    ToolProcess() = default;

    /** Ends a tool that is still running. */
    ~ToolProcess();

    /** Starts the program (the first argument, a path or a name looked up in PATH). Returns
        false, with the reason in getStartError(), when it cannot be run. A tool of an earlier
        run that is still going is ended first.
    */
    bool start (const juce::StringArray& arguments);

    juce::String getStartError() const { return startError; }

    /** Reads the output into result until the tool closes it. Returns false when timeoutMs
        passed first; result then holds what came so far.
    */
    bool readAllOutput (juce::String& result, int timeoutMs);

    /** Waits up to timeoutMs for the tool to end; true when it has ended. */
    bool waitForProcessToFinish (int timeoutMs);

    /** Ends the tool and whatever it started, and waits for it. */
    void kill();

    /** Whether the tool is still running. */
    bool isRunning();

    /** Once the tool has ended: how it failed ("exited with status 2", "was ended by signal 9
        (Killed)"),
        or "" when it exited with status 0. Also "" while it runs.
    */
    juce::String getExitFailure() const { return exitFailure; }

private:
    pid_t pid = 0;
    int outputHandle = -1;
    juce::String startError;
    juce::String exitFailure;

    void reap (int options);
    static juce::String describeExit (int status);
    void closeOutput();

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};

} // namespace tulo
