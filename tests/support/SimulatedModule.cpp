/*
 * Runs module-sim as a child process in a rack folder given by the caller, identified by a serial
 * number and a board tag. Board state is read from the rack through SimulatedRack and polled until
 * the caller's test holds. The child's stdout is split into lines that accumulate in lines, and
 * linesReturned marks how far receivedLine has handed them out. unplug, also called from the
 * destructor, ends the child with SIGTERM and escalates to SIGKILL if needed.
 */
#include "SimulatedModule.h"

#include "SimulatedRack.h"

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

int millisecondsUntil (Clock::time_point end)
{
    // Clamped at 0, so a deadline that has passed gives a poll that does not wait.
    return (int) std::max<long long> (0, std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count());
}
} // namespace

juce::File SimulatedModule::getExecutable()
{
    return juce::File (MODULE_SIM_PATH);
}

SimulatedModule::SimulatedModule (const juce::File& rackToUse, const juce::String& serialToUse, const juce::StringArray& options,
                                  const juce::File& executable)
    : rack (rackToUse), serial (serialToUse), tag (serialToUse + "-Teensy")
{
    // Uses the value after the first "--tag"; if "--tag" comes last, JUCE's StringArray gives an
    // empty string for the missing index.
    if (options.contains ("--tag"))
        tag = options[options.indexOf ("--tag") + 1];

    // The executable path is both argv[0] and the path that is spawned.
    std::vector<std::string> arguments { executable.getFullPathName().toStdString(), "--serial", serial.toStdString() };

    for (const auto& option : options)
        arguments.push_back (option.toStdString());

    // This rack's RACK_DIR replaces any inherited one.
    std::vector<std::string> environment { "RACK_DIR=" + rack.getFullPathName().toStdString() };

    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("RACK_DIR=", 0) != 0)
            environment.emplace_back (*e);

    const auto pointers = [] (std::vector<std::string>& texts)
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

    // Room for everything a test makes it receive, whether or not the test reads it.
    fcntl (pipeEnds[1], F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);

    auto argv = pointers (arguments);
    auto envp = pointers (environment);

    // argv[0] points into arguments, which is still alive here.
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);
    // The parent's write end is closed, so a read gets end-of-file once the child exits.
    output = pipeEnds[0];
}

SimulatedModule::~SimulatedModule()
{
    unplug();

    if (output >= 0)
        ::close (output);
}

void SimulatedModule::unplug()
{
    // Does nothing without a child or once it has been reaped.
    if (pid <= 0 || exitStatus)
        return;

    signal (SIGTERM);

    if (! waitForExit (5000))
    {
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        // Recorded as 137 (128 + 9), as waitForExit would record it, so later calls to unplug and
        // signal do nothing.
        exitStatus = 128 + SIGKILL;
    }
}

void SimulatedModule::signal (int number)
{
    if (pid > 0 && ! exitStatus)
        kill (pid, number);
}

std::optional<int> SimulatedModule::waitForExit (int timeoutMs)
{
    pollUntil (timeoutMs, [this]
    {
        int status = 0;

        if (! exitStatus && pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        return exitStatus.has_value();
    });

    return exitStatus;
}

//==============================================================================
juce::var SimulatedModule::readBoard() const
{
    return SimulatedRack::readBoard (rack, tag);
}

juce::var SimulatedModule::waitForBoard (const std::function<bool (const juce::var&)>& ready, int timeoutMs) const
{
    juce::var board;
    // Checked again after polling, so a success on the final read is still returned.
    const auto satisfied = [&] { return board.isObject() && (ready == nullptr || ready (board)); };

    pollUntil (timeoutMs, [&]
    {
        board = readBoard();
        return satisfied();
    });

    return satisfied() ? board : juce::var();
}

bool SimulatedModule::waitUntilListed() const
{
    // The board counts as listed once it has at least one interface.
    return waitForBoard ([] (const juce::var& b) { return b["interfaces"].size() > 0; }).isObject();
}

juce::var SimulatedModule::serialInterface (const juce::var& board)
{
    if (auto* interfaces = board["interfaces"].getArray())
        for (const auto& i : *interfaces)
            if (i[0].toString() == "Serial")
                return i;

    // The placeholder lets callers index [1] without checking the result.
    return juce::Array<juce::var> { "none", "" };
}

juce::String SimulatedModule::waitForSerialPath (int timeoutMs) const
{
    const auto board = waitForBoard ([] (const juce::var& b) { return serialInterface (b)[1] != ""; }, timeoutMs);
    return serialInterface (board)[1].toString();
}

bool SimulatedModule::waitForBoardGone (int timeoutMs) const
{
    return pollUntil (timeoutMs, [this] { return ! getBoardFile().exists(); });
}

void SimulatedModule::clearSerialInBoardFile()
{
    // If the file is not a JSON object, nothing is changed and the board is written back as it was
    // read.
    auto board = readBoard();

    if (auto* object = board.getDynamicObject())
        object->setProperty ("serial", "");

    SimulatedRack::writeBoardFile (rack, tag, board);
}

tulo::BoardDevice SimulatedModule::getBoard() const
{
    const auto json = readBoard();
    tulo::BoardDevice board;

    // Missing properties give empty strings.
    board.tag = json.getProperty ("tag", {}).toString();
    board.location = json.getProperty ("location", {}).toString();
    board.model = json.getProperty ("model", {}).toString();
    board.description = json.getProperty ("description", {}).toString();
    board.serial = json.getProperty ("serial", {}).toString();

    if (auto* interfaces = json.getProperty ("interfaces", {}).getArray())
        for (auto& i : *interfaces)
            board.interfaces.emplace_back (i[0].toString(), i[1].toString());

    return board;
}

juce::String SimulatedModule::getLocation() const
{
    return readBoard().getProperty ("location", {}).toString();
}

//==============================================================================
bool SimulatedModule::readOutput (int timeoutMs)
{
    pollfd p { output, POLLIN, 0 };

    // At most one read per call; a closed pipe, a time-out or end-of-file gives false.
    if (output < 0 || poll (&p, 1, timeoutMs) <= 0)
        return false;

    char chunk[4096];
    const auto got = ::read (output, chunk, sizeof (chunk));

    if (got <= 0)
        return false;

    partialLine.append (chunk, (size_t) got);

    // Completed lines go to lines; a trailing partial line stays in partialLine until its LF
    // arrives.
    for (auto end = partialLine.find ('\n'); end != std::string::npos; end = partialLine.find ('\n'))
    {
        lines.push_back (partialLine.substr (0, end));
        partialLine.erase (0, end + 1);
    }

    return true;
}

std::optional<std::string> SimulatedModule::receivedLine (int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    // Reads until a line beyond the cursor exists; gives nothing on a time-out or end-of-file.
    while (linesReturned == lines.size())
        if (! readOutput (millisecondsUntil (end)))
            return {};

    // Lines handed out stay stored, so getReceivedLines still returns them.
    return lines[linesReturned++];
}

juce::StringArray SimulatedModule::getReceivedLines()
{
    // Drains everything already in the pipe without waiting.
    while (readOutput (0)) {}

    juce::StringArray all;

    for (const auto& l : lines)
        all.add (l);

    return all;
}

void SimulatedModule::stopReadingReceivedLines()
{
    ::close (output);
    // Later reads see -1 and return false at once.
    output = -1;
}
