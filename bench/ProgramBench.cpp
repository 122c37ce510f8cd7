// The built program as a user runs it: a HOME of its own, a private X server and, for the
// idle figures, six simulated modules that the board tool stand-in lists.
//
// startUpToWindowMapped: from spawning the program to its main window being mapped at its
// content's size on the X server. The clock is read as the server's events reach this process,
// which blocks on its connection for them: no polling slice is in the figure.
//
// idleWithSixModules: once all six handshakes are done and the program has asked for their
// options, its CPU time over a fixed interval as a share of one core (the board tool listings
// that it runs as children included), and its memory. The interval is measured, not assumed;
// the iteration time is the CPU time that the program used in it.

#include "PseudoTerminal.h"
#include "ScopedHome.h"
#include "ShortRun.h"
#include "SimulatedRack.h"
#include "XvfbSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

double milliseconds (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }
double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

/** Follows the top-level windows on the server from its construction on: make it before
    spawning the program, so that nothing can happen before it listens.
*/
class WindowWatch
{
public:
    explicit WindowWatch (const XvfbSession& xToUse)
        : x (xToUse), display (x.getDisplay()), root (DefaultRootWindow (display)), errors (display)
    {
        XSelectInput (display, root, SubstructureNotifyMask);
        XSync (display, True); // and forget whatever an earlier run left queued
    }

    ~WindowWatch()
    {
        XSelectInput (display, root, NoEventMask);

        for (const auto& entry : windows)
            XSelectInput (display, entry.first, NoEventMask);

        XSync (display, True);
    }

    struct Shown
    {
        Window window;
        Clock::time_point mappedAt; // mapped on the server, whatever its size then
        Clock::time_point sizedAt;  // mapped and at the wanted size: the window the user gets
    };

    /** Waits up to timeoutMs for a top-level window with the title to be mapped at the size,
        and tells when each step reached this process: the clock is read as the server's event
        arrives, this process blocking on the connection until one does.
    */
    std::optional<Shown> waitForWindow (const juce::String& title, int width, int height, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
        auto arrived = Clock::now();

        for (;;)
        {
            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (const auto followed = follow (event, arrived))
                {
                    auto& [handle, window] = *followed;

                    if (window->mappedAt && ! window->sizedAt && window->width == width && window->height == height)
                        window->sizedAt = arrived;

                    if (window->sizedAt && x.titleOf (handle) == title)
                        return Shown { handle, *window->mappedAt, *window->sizedAt };
                }
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();

            if (left <= 0)
                return {};

            pollfd connection { ConnectionNumber (display), POLLIN, 0 };
            ::poll (&connection, 1, (int) left);
            arrived = Clock::now();
        }
    }

private:
    struct TopLevel
    {
        int width = 0, height = 0;
        std::optional<Clock::time_point> mappedAt, sizedAt;
    };

    /** Notes what the event tells of a top-level window; that window, if it is one. */
    std::optional<std::pair<Window, TopLevel*>> follow (const XEvent& event, Clock::time_point arrived)
    {
        Window handle = 0;

        switch (event.type)
        {
            case CreateNotify:
                if (event.xcreatewindow.parent == root)
                {
                    XSelectInput (display, event.xcreatewindow.window, PropertyChangeMask); // its title
                    windows[event.xcreatewindow.window] = { event.xcreatewindow.width, event.xcreatewindow.height, {}, {} };
                }

                return {};

            case DestroyNotify: windows.erase (event.xdestroywindow.window); return {};
            case MapNotify:       handle = event.xmap.window; break;
            case UnmapNotify:     handle = event.xunmap.window; break;
            case ConfigureNotify: handle = event.xconfigure.window; break;
            case PropertyNotify:  handle = event.xproperty.window; break;
            default: return {};
        }

        const auto found = windows.find (handle);

        if (found == windows.end())
            return {};

        auto& window = found->second;

        if (event.type == MapNotify)
        {
            window.mappedAt = arrived;
        }
        else if (event.type == UnmapNotify)
        {
            window.mappedAt.reset();
            window.sizedAt.reset();
        }
        else if (event.type == ConfigureNotify)
        {
            window.width = event.xconfigure.width;
            window.height = event.xconfigure.height;
        }

        return std::make_pair (handle, &window);
    }

    const XvfbSession& x;
    Display* display;
    Window root;
    XvfbSession::ScopedVanishingWindowsAllowed errors;
    std::map<Window, TopLevel> windows;
};

/** The built program as a child process with this process's environment, its output thrown
    away. Closed as a window manager closes it; killed if it does not end within a bound.
*/
class Program
{
public:
    Program()
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        std::string path (TULO_APP_PATH);
        char* argv[] = { path.data(), nullptr };
        spawnedAt = Clock::now();

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv, environ) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (pid <= 0)
            return;

        if (! waitForExit (window ? 20000 : 0))
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    Clock::time_point getSpawnTime() const { return spawnedAt; }

    /** Closes the window it showed, as a window manager does, when this goes. */
    void closeOnEnd (const XvfbSession& x, Window w)
    {
        xServer = &x;
        window = w;
    }

    bool isRunning()
    {
        return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0;
    }

private:
    bool waitForExit (int timeoutMs)
    {
        if (window)
            xServer->sendDeleteWindow (*window);

        const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

        do
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        } while (Clock::now() < end);

        return false;
    }

    pid_t pid = -1;
    Clock::time_point spawnedAt;
    const XvfbSession* xServer = nullptr;
    std::optional<Window> window;
};

//==============================================================================
/** What /proc tells of a process at one moment. */
struct ProcessSample
{
    Clock::time_point at;
    long long ownTicks = 0;      // utime + stime
    long long childrenTicks = 0; // cutime + cstime: children it has waited for
    long long rssBytes = 0;      // VmRSS
    long long peakRssBytes = 0;  // VmHWM

    static std::optional<ProcessSample> of (pid_t pid)
    {
        ProcessSample sample;
        sample.at = Clock::now();

        const auto folder = "/proc/" + std::to_string (pid);
        std::ifstream statFile (folder + "/stat");
        std::string stat;
        std::getline (statFile, stat);

        // The name in parentheses may hold blanks; the fields count on from the state (3) after it.
        const auto nameEnd = stat.rfind (')');

        if (nameEnd == std::string::npos)
            return {};

        std::istringstream fields (stat.substr (nameEnd + 1));
        std::vector<std::string> field;

        for (std::string f; fields >> f;)
            field.push_back (f);

        if (field.size() < 15)
            return {};

        const auto number = [&field] (int position) { return std::stoll (field[(size_t) position - 3]); };
        sample.ownTicks = number (14) + number (15);
        sample.childrenTicks = number (16) + number (17);

        std::ifstream statusFile (folder + "/status");

        for (std::string line; std::getline (statusFile, line);)
        {
            const auto kilobytes = [&line] { return std::stoll (line.substr (6)) * 1024; };

            if (line.rfind ("VmRSS:", 0) == 0)
                sample.rssBytes = kilobytes();
            else if (line.rfind ("VmHWM:", 0) == 0)
                sample.peakRssBytes = kilobytes();
        }

        return sample;
    }
};

double percentOfOneCore (long long ticks, Clock::duration interval)
{
    return 100.0 * (double) ticks / (double) sysconf (_SC_CLK_TCK) / seconds (interval);
}

/** The lines of the program's log so far (its HOME has only the one run's). */
juce::StringArray programLog()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tulo");
    juce::StringArray lines;

    for (const auto& log : folder.findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log"))
        lines.addLines (log.loadFileAsString());

    return lines;
}

/** Starts the program and waits (bounded) for its main window to be shown at its content's
    size; the window is closed when the program goes.
*/
std::optional<WindowWatch::Shown> startProgram (const XvfbSession& x, std::optional<Program>& program)
{
    std::optional<WindowWatch::Shown> shown;

    {
        WindowWatch watch (x);
        program.emplace();

        if (program->started())
            shown = watch.waitForWindow ("Tulo Raza Kestrin", 1120, 340, 20000);
    }

    if (shown)
        program->closeOnEnd (x, shown->window);

    return shown;
}

//==============================================================================
void startUpToWindowMapped (benchmark::State& state)
{
    // An empty rack: the board tool lists nothing, rather than this machine's own USB bus.
    const SimulatedRack rack;
    const XvfbSession x;

    if (! x.isRunning())
    {
        state.SkipWithError ("Xvfb did not start");
        return;
    }

    std::vector<double> mapped, shown;

    for (auto _ : state)
    {
        // Each start is a first start: no log, board tool or definitions from an earlier one.
        const ScopedHome home;
        std::optional<Program> program;
        const auto window = startProgram (x, program);

        if (! window)
        {
            state.SkipWithError ("the program did not show its window within 20 s");
            return;
        }

        const auto spawned = program->getSpawnTime();
        state.SetIterationTime (seconds (window->sizedAt - spawned));
        mapped.push_back (milliseconds (window->mappedAt - spawned));
        shown.push_back (milliseconds (window->sizedAt - spawned));
    }

    if (shown.empty())
        return;

    // JUCE maps the window once before its content exists (making the native title bar brings
    // it to the front), and gives it the content's size later: both moments are reported.
    const auto median = [] (std::vector<double> samples)
    {
        std::sort (samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };

    state.counters["mapped_median_ms"] = median (mapped);
    state.counters["shown_median_ms"] = median (shown);
    state.counters["shown_min_ms"] = *std::min_element (shown.begin(), shown.end());
    state.counters["shown_max_ms"] = *std::max_element (shown.begin(), shown.end());
}

void idleWithSixModules (benchmark::State& state)
{
    const ScopedHome home;
    SimulatedRack rack;
    const XvfbSession x;

    if (! x.isRunning())
    {
        state.SkipWithError ("Xvfb did not start");
        return;
    }

    const std::pair<const char*, juce::StringArray> modules[] = {
        { "6001", { "--type", "kick", "--firmware", "7" } },
        { "6002", { "--type", "snare", "--firmware", "5", "--no-sd" } },
        { "6003", { "--type", "hihat", "--firmware", "3" } },
        { "6004", { "--type", "clap", "--firmware", "6" } },
        { "6005", { "--type", "tazza", "--firmware", "5" } },
        { "6006", { "--type", "kick", "--firmware", "6" } },
    };

    for (const auto& [serial, options] : modules)
    {
        if (! rack.plugIn (serial, options).waitUntilListed())
        {
            state.SkipWithError ("a simulated module did not come up");
            return;
        }
    }

    std::optional<Program> program;

    if (! startProgram (x, program))
    {
        state.SkipWithError ("the program did not show its window within 20 s");
        return;
    }

    const auto completeHandshakes = []
    {
        const auto lines = programLog();
        return (int) std::count (lines.begin(), lines.end(), juce::String ("ModuleHandshake:: complete."));
    };

    // Connected, and the stored options asked for: the last request after a handshake.
    const auto allConnected = [&]
    {
        return completeHandshakes() == (int) std::size (modules)
               && std::all_of (rack.getModules().begin(), rack.getModules().end(),
                               [] (const auto& m) { return m->getReceivedLines().contains ("!eeprom 4"); });
    };

    if (! tulo::test::waitUntil (allConnected, 30000))
    {
        state.SkipWithError ("not all six modules connected within 30 s");
        return;
    }

    // The replies to the last requests and the repaints after them are start-up, not idle.
    std::this_thread::sleep_for (std::chrono::seconds (1));

    const auto interval = std::chrono::seconds (state.range (0));
    long long ownTicks = 0, childrenTicks = 0;
    Clock::duration measured {};
    std::optional<ProcessSample> first, last;

    for (auto _ : state)
    {
        const auto before = ProcessSample::of (program->getPid());
        std::this_thread::sleep_for (interval);
        const auto after = ProcessSample::of (program->getPid());

        if (! before || ! after || ! program->isRunning())
        {
            state.SkipWithError ("the program ended while idle");
            return;
        }

        const auto own = after->ownTicks - before->ownTicks;
        const auto children = after->childrenTicks - before->childrenTicks;
        ownTicks += own;
        childrenTicks += children;
        measured += after->at - before->at;
        state.SetIterationTime ((double) (own + children) / (double) sysconf (_SC_CLK_TCK));

        if (! first)
            first = before;

        last = after;
    }

    if (completeHandshakes() != (int) std::size (modules))
    {
        state.SkipWithError ("a module connected again while idle");
        return;
    }

    using benchmark::Counter;
    state.counters["cpu_percent"] = percentOfOneCore (ownTicks + childrenTicks, measured);
    state.counters["own_cpu_percent"] = percentOfOneCore (ownTicks, measured);
    state.counters["board_tool_cpu_percent"] = percentOfOneCore (childrenTicks, measured);
    state.counters["rss"] = Counter ((double) last->rssBytes, Counter::kDefaults, Counter::kIs1024);
    state.counters["rss_growth"] = Counter ((double) (last->rssBytes - first->rssBytes), Counter::kDefaults, Counter::kIs1024);
    state.counters["peak_rss"] = Counter ((double) last->peakRssBytes, Counter::kDefaults, Counter::kIs1024);
}
} // namespace

BENCHMARK (startUpToWindowMapped)->Unit (benchmark::kMillisecond)->Iterations (tulo::bench::countOf (10))->UseManualTime();
// The argument is the measured interval in seconds.
BENCHMARK (idleWithSixModules)->Arg (tulo::bench::countOf (10))->Unit (benchmark::kMillisecond)->Iterations (1)->UseManualTime();
