/*
 * Runs module-sim as a child process through posix_spawn. Its stdout is piped back, and RACK_DIR
 * points at a rack folder of its own or at one shared with another instance. The board JSON file
 * in that rack is polled for readiness, and lines read from the pipe are collected in a
 * LineBuffer. The destructor sends SIGTERM, escalates to SIGKILL if needed and deletes the rack if
 * this instance made it.
 */
#include "RunningSimulator.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// done is checked before the clock, so a timeout of 0 still checks once; after that it polls every
// 5 ms.
bool pollUntil (int timeoutMs, const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (done())
            return true;

        if (Clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// Test processes run side by side: each simulator gets a rack that nobody else can pick.
juce::File makeRack()
{
    // mkdtemp fills in the X's in place and creates a folder with a unique name; on failure the
    // result is an empty File.
    char pattern[] = "/tmp/tulo-rack-XXXXXX";
    const char* made = mkdtemp (pattern);
    return made != nullptr ? juce::File (made) : juce::File();
}
} // namespace

RunningSimulator::RunningSimulator (std::vector<std::string> options, const RunningSimulator* sharesRackOf)
    : rack (sharesRackOf != nullptr ? sharesRackOf->rack : makeRack()),
      ownsRack (sharesRackOf == nullptr)
{
    // The last "--tag" wins; a trailing "--tag" with no value is ignored, because i + 1 must be in
    // range.
    for (size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == "--tag")
            boardTag = options[i + 1];

    std::vector<std::string> args { MODULE_SIM_PATH, "--serial", "1001" };
    args.insert (args.end(), options.begin(), options.end());

    // This rack's RACK_DIR comes first, and any inherited RACK_DIR is dropped, so the child sees
    // only one.
    std::vector<std::string> env { "RACK_DIR=" + rack.getFullPathName().toStdString() };

    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("RACK_DIR=", 0) != 0)
            env.emplace_back (*e);

    // The pointers point into texts, so the string vectors must outlive the spawn; the null entry
    // ends the list, as posix_spawn requires.
    auto pointers = [] (std::vector<std::string>& texts)
    {
        std::vector<char*> out;
        for (auto& t : texts)
            out.push_back (t.data());
        out.push_back (nullptr);
        return out;
    };

    int pipeEnds[2];

    // On failure pid and output stay -1 and no child is started.
    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's stdout becomes the pipe's write end; the original ends are O_CLOEXEC and close
    // in the child on exec.
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);

    auto argv = pointers (args);
    auto envp = pointers (env);

    if (posix_spawn (&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);
    // The parent closed its write end just above, so a read gets end-of-file once the child exits.
    output = pipeEnds[0];
}

RunningSimulator::~RunningSimulator()
{
    // Skipped once the child has been reaped.
    if (pid > 0 && ! exitStatus)
    {
        signal (SIGTERM);

        // Gives SIGTERM five seconds, then kills the child and reaps it with a blocking wait.
        if (! waitForExit (5000))
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    if (output >= 0)
        ::close (output);

    // A shared rack is left for its owner to delete.
    if (ownsRack)
        rack.deleteRecursively();
}

juce::var RunningSimulator::waitForBoard (const std::function<bool (const juce::var&)>& ready, int timeoutMs)
{
    juce::var board;

    // Re-reads and parses the file on every poll; a file caught half-written fails to parse and
    // does not count as an object.
    pollUntil (timeoutMs, [&]
    {
        const auto file = getBoardFile();
        board = file.existsAsFile() ? juce::JSON::parse (file.loadFileAsString()) : juce::var();
        return board.isObject() && (ready == nullptr || ready (board));
    });

    // Checks the last board read again, so a success on the final poll is still returned.
    return board.isObject() && (ready == nullptr || ready (board)) ? board : juce::var();
}

juce::var RunningSimulator::serialInterface (const juce::var& board)
{
    if (auto* interfaces = board["interfaces"].getArray())
        for (const auto& i : *interfaces)
            if (i[0].toString() == "Serial")
                return i;

    // The placeholder lets callers index [1] without checking the result.
    return juce::Array<juce::var> { "none", "" };
}

std::string RunningSimulator::waitForSerialPath (int timeoutMs)
{
    // Waits until the serial path is non-empty.
    const auto board = waitForBoard ([] (const juce::var& b) { return serialInterface (b)[1] != ""; }, timeoutMs);
    return serialInterface (board)[1].toString().toStdString();
}

bool RunningSimulator::waitForBoardGone (int timeoutMs)
{
    return pollUntil (timeoutMs, [this] { return ! getBoardFile().exists(); });
}

std::optional<std::string> RunningSimulator::receivedLine (int timeoutMs)
{
    // The lambda reads one chunk of the child's stdout into received, waiting at most the time
    // left; it returns false on a time-out, end-of-file or a closed pipe.
    return received.readLine (timeoutMs, [this] (int left)
    {
        pollfd p { output, POLLIN, 0 };

        if (output < 0 || poll (&p, 1, left) <= 0)
            return false;

        char chunk[1024];
        const auto got = ::read (output, chunk, sizeof (chunk));

        if (got <= 0)
            return false;

        received.append (chunk, static_cast<size_t> (got));
        return true;
    });
}

void RunningSimulator::stopReadingReceivedLines()
{
    ::close (output);
    output = -1;
}

void RunningSimulator::signal (int number)
{
    // Does nothing once the exit status is known, because the process has then been reaped.
    if (pid > 0 && ! exitStatus)
        kill (pid, number);
}

std::optional<int> RunningSimulator::waitForExit (int timeoutMs)
{
    pollUntil (timeoutMs, [this]
    {
        int status = 0;

        // A normal exit gives its code; a death by signal gives 128 plus the signal number, so
        // SIGTERM (15) gives 143.
        if (! exitStatus && pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        return exitStatus.has_value();
    });

    return exitStatus;
}
