#include "tools/tycmd/ProcessEntry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using tulo::ProcessEntry;

namespace
{
juce::String describe (const std::optional<ProcessEntry>& entry)
{
    if (! entry)
        return "none";

    return entry->name.quoted() + (entry->ended ? " ended " : " runs ") + juce::String (entry->startTicks);
}

/** A stat line as the kernel writes it: pid, (name), state, fields 4 to 21, the start time, the rest. */
juce::String statLine (const juce::String& name, const juce::String& state, const juce::String& startTicks)
{
    return "4242 (" + name + ") " + state + " 1 4242 4242 0 -1 4194560 120 0 0 0 1 2 0 0 20 0 1 0 " + startTicks
         + " 2781184 200 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}
} // namespace

// /proc is read only in the kernel's form: a stat line's fields after the name's last ")" (the
// name is any bytes, blanks and parentheses included), the seconds and hundredths of
// /proc/uptime. A text of another form, or a time that is no bounded number, says nothing.
TEST (ProcessEntry, ReadsProcOnlyInTheKernelsForm)
{
    using Reader = std::function<juce::String (const juce::String&)>;
    const Reader entry = [] (const juce::String& text) { return describe (ProcessEntry::parse (text)); };
    const Reader uptime = [] (const juce::String& text)
    {
        const auto time = ProcessEntry::parseUptime (text);
        return time ? juce::String (*time) : juce::String ("none");
    };

    const struct
    {
        const char* name;
        const Reader& read;
        juce::String text;
        juce::String result;
    } cases[] = {
        { "a running process", entry, statLine ("module-sim", "S", "12345"), "\"module-sim\" runs 12345" },
        { "a name with blanks and parentheses", entry, statLine ("sim) Z 1 (x", "R", "12345"), "\"sim) Z 1 (x\" runs 12345" },
        { "a zombie", entry, statLine ("module-sim", "Z", "12345"), "\"module-sim\" ended 12345" },
        { "the longest start time", entry, statLine ("sleep", "S", "999999999999999"), "\"sleep\" runs 999999999999999" },
        { "a start time too long", entry, statLine ("sleep", "S", "1000000000000000"), "none" },
        { "a start time that is no whole number", entry, statLine ("sleep", "S", "12e4"), "none" },
        { "a negative start time", entry, statLine ("sleep", "S", "-1"), "none" },
        { "no state", entry, statLine ("sleep", "", "12345"), "none" },
        { "cut short before the start time", entry, "4242 (sleep) S 1 4242 4242 0 -1\n", "none" },
        { "no name", entry, "4242 sleep S 1 4242 4242 0 -1 4194560 120 0 0 0 1 2 0 0 20 0 1 0 12345 0\n", "none" },
        { "an empty stat line", entry, "", "none" },
        { "an uptime", uptime, "2243.58 9657.53\n", "2243580" },
        { "the longest uptime", uptime, "999999999999.99 0.00\n", "999999999999990" },
        { "an uptime too long", uptime, "1000000000000.00 0.00\n", "none" },
        { "an uptime without hundredths", uptime, "2243 9657.53\n", "none" },
        { "an uptime that is no number", uptime, "22e3.58 9657.53\n", "none" },
        { "a negative uptime", uptime, "-1.00 0.00\n", "none" },
        { "no uptime", uptime, "", "none" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.read (c.text), c.result);
    }
}

// A child's own entry: its name, its start since boot (never later than the real one, at most a
// clock tick earlier; the uptime is in hundredths), then its end, and no entry once it is reaped.
TEST (ProcessEntry, TellsWhatRunsUnderAnIdAndSinceWhen)
{
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* const argv[] = { program, seconds, nullptr };
    pid_t pid = 0;

    const auto before = ProcessEntry::readUptime();
    ASSERT_EQ (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ), 0);
    const auto after = ProcessEntry::readUptime();
    bool reaped = false;
    const juce::ScopeGuard end { [&]
    {
        if (! reaped && ::kill (pid, SIGKILL) == 0)
            ::waitpid (pid, nullptr, 0);
    } };

    const auto running = ProcessEntry::read (pid);
    ASSERT_TRUE (running.has_value());
    EXPECT_EQ (running->name, "sleep");
    EXPECT_FALSE (running->ended);
    EXPECT_EQ (ProcessEntry::readExecutableName (pid), "sleep");
    ASSERT_TRUE (before.has_value() && after.has_value());
    EXPECT_GE (running->getStartTime(), *before - 1000 / ::sysconf (_SC_CLK_TCK));
    EXPECT_LE (running->getStartTime(), *after + 10);

    siginfo_t info {};
    ::kill (pid, SIGKILL);
    ASSERT_EQ (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT), 0);
    const auto ended = ProcessEntry::read (pid);
    ASSERT_TRUE (ended.has_value());
    EXPECT_TRUE (ended->ended);
    EXPECT_EQ (ended->startTicks, running->startTicks);

    reaped = ::waitpid (pid, nullptr, 0) == pid;
    ASSERT_TRUE (reaped);
    EXPECT_EQ (describe (ProcessEntry::read (pid)), "none");
}
