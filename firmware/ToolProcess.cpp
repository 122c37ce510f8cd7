/*
 * Runs one outside tool with its stdout and stderr on one pipe, and tracks it by pid and process
 * group. start clears any earlier run, and readOutput polls the pipe in short slices up to a
 * deadline. reap collects the exit status into exitFailure, and clears pid and group once the
 * child is gone. kill and terminate both signal the whole group; only kill waits for it.
 */
#include "firmware/ToolProcess.h"
#include "connection/TextDecoder.h"
#include "connection/TiedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tulo
{

ToolProcess::~ToolProcess()
{
    kill();
}

bool ToolProcess::start (const juce::StringArray& arguments)
{
    kill();
    startError.clear();
    terminated = false;
    exitFailure.clear();

    if (arguments.isEmpty() || arguments[0].isEmpty())
    {
        startError = "no program given";
        return false;
    }

    int handles[2] {};

    // Close-on-exec, so that tools started at the same time from other threads do not keep
    // this one's pipe open; the copies made for the child's stdout and stderr stay open.
    if (::pipe2 (handles, O_CLOEXEC) != 0)
    {
        startError = std::strerror (errno);
        return false;
    }

    // The child's stdout and stderr both get the pipe's write end. The parent's copy is closed
    // next, so that a read sees end of file once the tool and its children close theirs.
    const auto started = TiedChildProcess::start (arguments, { -1, handles[1], handles[1] });
    ::close (handles[1]);

    if (started.pid == 0)
    {
        ::close (handles[0]);
        startError = std::strerror (started.error);
        return false;
    }

    pid = started.pid;
    outputHandle = handles[0];
    // The tool leads its own group, so signalling -pid reaches whatever it started.
    group = pid;
    return true;
}

bool ToolProcess::readOutput (int timeoutMs, const std::function<void (const char* data, size_t size)>& onRead)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    bool closed = outputHandle < 0;

    while (! closed && ! terminated)
    {
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            break;

        // In short slices, so that a terminate() from another thread is seen soon.
        pollfd request { outputHandle, POLLIN, 0 };
        // A timeoutMs of 120 polls for 50, 50 and then 20 ms; an interrupted or empty poll goes
        // round again.
        const auto ready = ::poll (&request, 1, std::min (remaining, 50));

        if ((ready < 0 && errno == EINTR) || ready == 0)
            continue;

        if (ready <= 0)
            break;

        char buffer[4096];
        const auto count = ::read (outputHandle, buffer, sizeof (buffer));

        // A read of 0 is end of file; any error but EINTR also counts as closed.
        if (count > 0)
            onRead (buffer, (size_t) count);
        else if (count == 0 || errno != EINTR)
            closed = true;
    }

    // After a deadline or terminate the pipe stays open, so a later call can read on.
    if (closed)
        closeOutput();

    return closed;
}

bool ToolProcess::readAllOutput (juce::String& result, int timeoutMs)
{
    juce::MemoryOutputStream output;
    const auto closed = readOutput (timeoutMs, [&output] (const char* data, size_t size) { output.write (data, size); });

    result = TextDecoder::decode (output.getData(), output.getDataSize());
    return closed;
}

bool ToolProcess::waitForProcessToFinish (int timeoutMs)
{
    // A negative timeout counts as 0: a tool that is still running gives false after one check.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);

    while (isRunning())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

bool ToolProcess::isRunning()
{
    reap (WNOHANG);
    return pid != 0;
}

void ToolProcess::kill()
{
    if (pid != 0)
    {
        ::kill (-pid, SIGKILL);
        // This is a blocking wait, so exitFailure is set before kill returns.
        reap (0);
    }

    closeOutput();
}

void ToolProcess::terminate()
{
    terminated = true;

    // Uses only the atomic fields and does not reap, so another thread can call it while
    // readOutput runs.
    if (const auto running = group.load(); running > 0)
        ::kill (-running, SIGKILL);
}

void ToolProcess::reap (int options)
{
    if (pid == 0)
        return;

    int status = 0;
    const auto result = ::waitpid (pid, &status, options);

    if (result == pid)
        exitFailure = describeExit (status);

    // An error other than EINTR, such as no such child, also forgets the pid, so that the waiting
    // loops end.
    if (result == pid || (result < 0 && errno != EINTR))
    {
        group = 0;
        pid = 0;
    }
}

juce::String ToolProcess::describeExit (int status)
{
    if (WIFSIGNALED (status))
        return "was ended by signal " + juce::String (WTERMSIG (status)) + " (" + juce::String (::strsignal (WTERMSIG (status))) + ")";

    if (WIFEXITED (status) && WEXITSTATUS (status) != 0)
        return "exited with status " + juce::String (WEXITSTATUS (status));

    return {};
}

void ToolProcess::closeOutput()
{
    if (outputHandle >= 0)
        ::close (outputHandle);

    outputHandle = -1;
}

} // namespace tulo
