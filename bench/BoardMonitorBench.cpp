// The board monitor lists the boards four times a second for the whole run: what one listing
// costs (the tool's CPU included), and what the running monitor costs when nothing changes, in
// CPU per listing and per second of the tool's runs and of the monitor's thread.

#include "firmware/DeviceListRunner.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
}

// A rack of six simulated boards, as the module simulator writes them.
juce::File makeRack()
{
    const auto rack = juce::File::createTempFile ("bench-rack");
    rack.createDirectory();

    for (int i = 1; i <= 6; ++i)
    {
        const auto tag = juce::String (1000 + i) + "-Teensy";
        rack.getChildFile (tag + ".json").replaceWithText (
            "{\"tag\": \"" + tag + "\", \"location\": \"usb-sim-" + juce::String (1000 + i) + "\", \"model\": \"Teensy 3.2\","
            " \"description\": \"USB Serial\", \"serial\": \"" + juce::String (1000 + i) + "\","
            " \"capabilities\": [\"unique\", \"run\", \"rtc\", \"reboot\", \"serial\"],"
            " \"interfaces\": [[\"Serial\", \"/dev/pts/" + juce::String (10 + i) + "\"]],"
            " \"module\": {\"type\": \"kick\", \"firmware\": 7, \"version\": 4, \"sd\": true, \"pid\": 1}}");
    }

    setenv ("RACK_DIR", rack.getFullPathName().toRawUTF8(), 1);
    return rack;
}

void oneListingOfSixBoards (benchmark::State& state)
{
    const auto rack = makeRack();
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto toolCpuBefore = cpuSeconds (RUSAGE_CHILDREN);

    for (auto _ : state)
    {
        const auto result = runner.listDevices();

        if (! result.finished || result.devices.size() != 6)
            state.SkipWithError ("the listing failed");
    }

    state.counters["tool_cpu_ms"] = benchmark::Counter ((cpuSeconds (RUSAGE_CHILDREN) - toolCpuBefore) * 1000.0,
                                                        benchmark::Counter::kAvgIterations);
    rack.deleteRecursively();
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

double threadCpuSeconds (juce::Thread::ThreadID thread)
{
    clockid_t clock {};
    timespec t {};

    if (pthread_getcpuclockid (reinterpret_cast<pthread_t> (thread), &clock) != 0 || clock_gettime (clock, &t) != 0)
        return 0;

    return (double) t.tv_sec + (double) t.tv_nsec / 1.0e9;
}

// Each iteration is one period of the running monitor, from the start of one listing to the
// start of the next; its time is the CPU that the period cost: the tool's run (counted when the
// monitor reaps it, within its listing) and the monitor's thread.
void monitorWithNoChange (benchmark::State& state)
{
    const auto rack = makeRack();
    const juce::File tool (TULO_TYCMD_PATH);
    RunCounter runs (tool);

    if (! runs.isWatching())
    {
        state.SkipWithError ("cannot watch the tool's runs");
        rack.deleteRecursively();
        return;
    }

    tulo::TyCmd tycmd { tool };
    tycmd.startDeviceMonitor();
    const auto thread = tycmd.getThreadId();

    // From the start of the second listing: the first one finds the boards.
    if (! runs.waitForNextRun (2000) || ! runs.waitForNextRun (2000))
    {
        state.SkipWithError ("the monitor did not list the boards");
        tycmd.stopDeviceMonitor();
        rack.deleteRecursively();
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

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    const auto listings = (double) state.iterations();
    tycmd.stopDeviceMonitor();

    if (listings > 0 && seconds > 0)
    {
        const auto toolCpu = toolBefore - toolAtStart, threadCpu = threadBefore - threadAtStart;
        state.counters["listings_per_s"] = listings / seconds;
        state.counters["tool_cpu_ms_per_listing"] = toolCpu * 1000.0 / listings;
        state.counters["thread_cpu_ms_per_listing"] = threadCpu * 1000.0 / listings;
        state.counters["tool_cpu_pct"] = toolCpu / seconds * 100.0;
        state.counters["thread_cpu_pct"] = threadCpu / seconds * 100.0;
    }

    rack.deleteRecursively();
}

} // namespace

BENCHMARK (oneListingOfSixBoards)->Unit (benchmark::kMillisecond);
BENCHMARK (monitorWithNoChange)->Unit (benchmark::kMillisecond)->Iterations (40)->UseManualTime();
