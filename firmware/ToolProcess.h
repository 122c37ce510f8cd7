#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <sys/types.h>

namespace tulo
{

/** One run of an outside tool, started from an argument list (never through a shell), its
    standard output and standard error read together as one text.

    Unlike juce::ChildProcess it tells when the program could not be started at all, and every
    wait has a bound: reading gives up at a deadline, and kill() ends the tool together with
    anything it started, so that a stuck tool cannot hold its caller. (The tool runs in a
    process group of its own, which kill() ends; a child that the tool moves into a group of
    its own has to end with the tool by itself, as the board tool's loader does.)

    The tool cannot outlive the thread that started it (TiedChildProcess): it is killed when
    that thread ends, and so also when the program is killed or crashes. So start() only on a
    thread that waits for the tool to end (readOutput to the end, waitForProcessToFinish) or
    kills it before the thread itself ends, as the board monitor's thread and the upload's
    thread do.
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

    /** Reads the output as it comes, handing each piece to onRead on this thread, until the
        tool closes it. Returns false when timeoutMs passed first, or terminate() came, before
        the output closed.
    */
    bool readOutput (int timeoutMs, const std::function<void (const char* data, size_t size)>& onRead);

    /** Reads the whole output into result until the tool closes it (see readOutput); result
        holds what came, decoded with a check, also when it returns false.
    */
    bool readAllOutput (juce::String& result, int timeoutMs);

    /** Waits up to timeoutMs for the tool to end; true when it has ended. */
    bool waitForProcessToFinish (int timeoutMs);

    /** Ends the tool and whatever it started, and waits for it. */
    void kill();

    /** From any thread: ends the running tool and whatever it started at once, without
        waiting, and makes a read of its output in progress give up.
    */
    void terminate();

    /** Whether the tool is still running. */
    bool isRunning();

    /** Once the tool has ended: how it failed ("exited with status 2", "was ended by signal 9
        (Killed)"),
        or "" when it exited with status 0. Also "" while it runs.
    */
    juce::String getExitFailure() const { return exitFailure; }

private:
    pid_t pid = 0;
    std::atomic<pid_t> group { 0 };
    std::atomic<bool> terminated { false };
    int outputHandle = -1;
    juce::String startError;
    juce::String exitFailure;

    void reap (int options);
    static juce::String describeExit (int status);
    void closeOutput();

    JUCE_DECLARE_NON_COPYABLE (ToolProcess)
};

} // namespace tulo
