// The board monitor lists the boards four times a second for the whole run, here on six module
// simulators that the board tool stand-in lists as it lists real boards: what one listing costs
// (the tool's CPU included), what the running monitor costs when nothing changes, in CPU per
// listing and per second of the tool's runs and of the monitor's thread, and what starting the
// tool costs, tied to the starting thread as the program starts it against a plain posix_spawn
// of the same listing in the same run.

#include "connection/TiedChildProcess.h"
#include "firmware/DeviceListRunner.h"

#include "ForkedChild.h"
#include "PseudoTerminal.h"
#include "ShortRun.h"
#include "SimulatedRack.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

constexpr size_t rackSize = 6;

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
}

double seconds (const timespec& t)
{
    return (double) t.tv_sec + (double) t.tv_nsec / 1.0e9;
}

/** The CPU time of a thread of this process; 0 where it cannot be read. */
double threadCpuSeconds (juce::Thread::ThreadID thread)
{
    clockid_t clock {};
    timespec t {};

    if (pthread_getcpuclockid (reinterpret_cast<pthread_t> (thread), &clock) != 0 || clock_gettime (clock, &t) != 0)
        return 0;

    return seconds (t);
}

// Six module simulators, each listed in the rack before it returns; false, with the error
// reported, when one does not come up.
bool plugInSixModules (SimulatedRack& rack, benchmark::State& state)
{
    for (size_t i = 1; i <= rackSize; ++i)
    {
        if (! rack.plugIn (juce::String (1000 + i)).waitUntilListed())
        {
            state.SkipWithError ("a module simulator did not come up");
            return false;
        }
    }

    return true;
}

void oneListingOfSixBoards (benchmark::State& state)
{
    SimulatedRack rack;

    if (! plugInSixModules (rack, state))
        return;

    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto toolCpuBefore = cpuSeconds (RUSAGE_CHILDREN);

    for (auto _ : state)
    {
        const auto result = runner.listDevices();

        if (! result.finished || result.devices.size() != rackSize)
        {
            state.SkipWithError ("the listing did not show the six boards");
            break;
        }
    }

    state.counters["tool_cpu_ms"] = benchmark::Counter ((cpuSeconds (RUSAGE_CHILDREN) - toolCpuBefore) * 1000.0,
                                                        benchmark::Counter::kAvgIterations);
}

// Counts the runs of a program file: each exec of it opens the file.
class RunCounter
{
public:
    explicit RunCounter (const juce::File& program)
        : handle (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (handle >= 0 && inotify_add_watch (handle, program.getFullPathName().toRawUTF8(), IN_OPEN) < 0)
        {
            ::close (handle);
            handle = -1;
        }
    }

    ~RunCounter()
    {
        if (handle >= 0)
            ::close (handle);
    }

    bool isWatching() const { return handle >= 0; }

    /** Waits (bounded) until the program has been started once more than when last asked. */
    bool waitForNextRun (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (pending == 0)
        {
            const auto now = juce::Time::getMillisecondCounter();
            pollfd p { handle, POLLIN, 0 };

            if (now >= deadline || ::poll (&p, 1, (int) (deadline - now)) <= 0)
                return false;

            alignas (inotify_event) char events[4096];
            const auto got = ::read (handle, events, sizeof (events));

            for (ssize_t at = 0; at + (ssize_t) sizeof (inotify_event) <= got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (events + at);

                if ((event->mask & IN_OPEN) != 0)
                    ++pending;

                at += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
            }
        }

        --pending;
        return true;
    }

private:
    int handle = -1;
    int pending = 0;
};

// Each iteration is one period of the running monitor, from the start of one listing to the
// start of the next; its time is the CPU that the period cost: the tool's run (counted when the
// monitor reaps it, within its listing) and the monitor's thread.
void monitorWithNoChange (benchmark::State& state)
{
    SimulatedRack rack;

    if (! plugInSixModules (rack, state))
        return;

    const juce::File tool (TULO_TYCMD_PATH);
    tulo::TyCmd tycmd { tool };
    size_t found = 0;
    tycmd.setDevicesChangedCallback ([&found] (std::vector<tulo::BoardDevice>& added, std::vector<tulo::BoardDevice>&) { found += added.size(); });
    tycmd.startDeviceMonitor();
    const auto thread = tycmd.getThreadId();

    if (! tulo::test::pumpUntil ([&found] { return found == rackSize; }, 3000))
    {
        state.SkipWithError ("the monitor did not find the six boards");
        tycmd.stopDeviceMonitor();
        return;
    }

    // From the start of a listing after the one that found the boards.
    RunCounter runs (tool);

    if (! runs.isWatching() || ! runs.waitForNextRun (2000))
    {
        state.SkipWithError (runs.isWatching() ? "the monitor stopped listing" : "cannot watch the tool's runs");
        tycmd.stopDeviceMonitor();
        return;
    }

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto toolAtStart = cpuSeconds (RUSAGE_CHILDREN);
    const auto threadAtStart = threadCpuSeconds (thread);
    auto toolBefore = toolAtStart, threadBefore = threadAtStart;

    for (auto _ : state)
    {
        if (! runs.waitForNextRun (2000))
        {
            state.SkipWithError ("the monitor stopped listing");
            break;
        }

        const auto toolNow = cpuSeconds (RUSAGE_CHILDREN), threadNow = threadCpuSeconds (thread);
        state.SetIterationTime ((toolNow - toolBefore) + (threadNow - threadBefore));
        toolBefore = toolNow;
        threadBefore = threadNow;
    }

    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto listings = (double) state.iterations();
    tycmd.stopDeviceMonitor();

    // Nothing changed in the rack: a board reported again means a listing lost it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    if (found != rackSize)
    {
        state.SkipWithError ("the monitor reported a board again");
        return;
    }

    if (listings > 0 && elapsed > 0)
    {
        const auto toolCpu = toolBefore - toolAtStart, threadCpu = threadBefore - threadAtStart;
        state.counters["listings_per_s"] = listings / elapsed;
        state.counters["tool_cpu_ms_per_listing"] = toolCpu * 1000.0 / listings;
        state.counters["thread_cpu_ms_per_listing"] = threadCpu * 1000.0 / listings;
        state.counters["cpu_ms_per_listing"] = (toolCpu + threadCpu) * 1000.0 / listings;
        state.counters["tool_cpu_pct"] = toolCpu / elapsed * 100.0;
        state.counters["thread_cpu_pct"] = threadCpu / elapsed * 100.0;
    }
}

//==============================================================================
// One run of the listing tool, its output read through a pipe to its end and the tool reaped,
// started by the given means; what it cost: the starting thread's CPU and the tool's.
struct ListingRun
{
    bool listedSix = false;
    double threadCpu = 0, toolCpu = 0;
};

using StartTool = pid_t (*) (const juce::StringArray& arguments, int output);

pid_t startTied (const juce::StringArray& arguments, int output)
{
    return tulo::TiedChildProcess::start (arguments, { -1, output, output }).pid;
}

// As the tool was started before it was tied to its thread: a group of its own, its output
// into the pipe.
pid_t startWithPosixSpawn (const juce::StringArray& arguments, int output)
{
    std::vector<std::string> texts;

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = 0;

    if (posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
        pid = 0;

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

ListingRun runListing (StartTool start)
{
    const juce::StringArray arguments { TULO_TYCMD_PATH, "list", "--verbose", "--output", "json" };
    ListingRun run;
    int pipeEnds[2] {};

    if (pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return run;

    const auto threadBefore = threadCpuSeconds (juce::Thread::getCurrentThreadId()), toolBefore = cpuSeconds (RUSAGE_CHILDREN);
    const auto pid = start (arguments, pipeEnds[1]);
    close (pipeEnds[1]);

    const auto text = tulo::test::ForkedChild::readAnswer (pipeEnds[0]);
    int status = -1;

    if (pid > 0)
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    run.threadCpu = threadCpuSeconds (juce::Thread::getCurrentThreadId()) - threadBefore;
    run.toolCpu = cpuSeconds (RUSAGE_CHILDREN) - toolBefore;

    const auto boards = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    run.listedSix = status == 0 && boards.isArray() && (size_t) boards.size() == rackSize;
    return run;
}

// Each iteration starts the listing both ways, in turns which goes first; its time is the CPU
// of the tied start (starting thread and tool), posix_spawn's is in the counters. The argument
// is memory that the starting process holds resident: a copy of the process's page tables, as
// fork() makes, grows with it.
void startTheListingTool (benchmark::State& state)
{
    SimulatedRack rack;

    if (! plugInSixModules (rack, state))
        return;

    const std::vector<char> resident ((size_t) state.range (0) << 20, 1);
    ListingRun tied, spawned;
    bool tiedFirst = true;

    for (auto _ : state)
    {
        ListingRun runs[2];
        runs[tiedFirst ? 0 : 1] = runListing (startTied);
        runs[tiedFirst ? 1 : 0] = runListing (startWithPosixSpawn);
        const auto& tiedRun = runs[tiedFirst ? 0 : 1];
        const auto& spawnedRun = runs[tiedFirst ? 1 : 0];
        tiedFirst = ! tiedFirst;

        if (! tiedRun.listedSix || ! spawnedRun.listedSix)
        {
            state.SkipWithError ("a run of the tool did not list the six boards");
            break;
        }

        state.SetIterationTime (tiedRun.threadCpu + tiedRun.toolCpu);
        tied.threadCpu += tiedRun.threadCpu;
        tied.toolCpu += tiedRun.toolCpu;
        spawned.threadCpu += spawnedRun.threadCpu;
        spawned.toolCpu += spawnedRun.toolCpu;
    }

    if (const auto starts = (double) state.iterations(); starts > 0 && ! state.error_occurred())
    {
        const auto perStart = [starts] (double cpu) { return cpu * 1000.0 / starts; };
        state.counters["tied_ms"] = perStart (tied.threadCpu + tied.toolCpu);
        state.counters["tied_thread_ms"] = perStart (tied.threadCpu);
        state.counters["posix_spawn_ms"] = perStart (spawned.threadCpu + spawned.toolCpu);
        state.counters["posix_spawn_thread_ms"] = perStart (spawned.threadCpu);
        state.counters["tied_to_posix_spawn"] = (tied.threadCpu + tied.toolCpu) / (spawned.threadCpu + spawned.toolCpu);
    }

    benchmark::DoNotOptimize (resident.data());
}

} // namespace

BENCHMARK (oneListingOfSixBoards)->Unit (benchmark::kMillisecond);
BENCHMARK (monitorWithNoChange)->Unit (benchmark::kMillisecond)->Iterations (tulo::bench::countOf (40))->UseManualTime();
// The program holds about 30 MiB resident while it watches six modules.
BENCHMARK (startTheListingTool)->ArgName ("resident_mib")->Arg (0)->Arg (32)->Unit (benchmark::kMillisecond)
    ->Iterations (tulo::bench::countOf (200))->UseManualTime();
