#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tulo
{

/** A process as its entry in /proc shows it: enough to tell whether a process id that a file
    names still belongs to the program that wrote it. Ids wrap and are given out again within
    minutes, so that the id alone says only that some process has it.
*/
struct ProcessEntry
{
    /** Its name as the kernel keeps it: the file name it was started by, cut to 15 bytes. */
    juce::String name;

    /** It has ended but its parent has not reaped it yet (a zombie). */
    bool ended = false;

    /** When it started, in clock ticks since the machine booted. */
    juce::int64 startTicks = 0;

    /** The entry of that id (/proc/<pid>/stat); nothing when there is none that this process
        may read.
    */
    static std::optional<ProcessEntry> read (juce::int64 pid);

    /** A /proc/<pid>/stat line, "pid (name) state ppid ... starttime ...", whose name may hold
        blanks and parentheses; nothing when the line is not of that form.
    */
    static std::optional<ProcessEntry> parse (const juce::String& stat);

    /** The file name of the program that the process runs (/proc/<pid>/exe); empty when it
        cannot be read, as for another user's process.
    */
    static juce::String readExecutableName (juce::int64 pid);

    /** When it started, in milliseconds since the machine booted; never later than the real
        start (the ticks are whole).
    */
    juce::int64 getStartTime() const;

    /** How long the machine has been up, in milliseconds: /proc/uptime, which counts on the
        clock that the start times count on, whatever clock a process is shown; nothing when it
        cannot be read.
    */
    static std::optional<juce::int64> readUptime();

    /** The text of /proc/uptime, "<seconds>.<hundredths> <idle seconds>", in milliseconds. */
    static std::optional<juce::int64> parseUptime (const juce::String& procUptime);

    /** At most this many digits in a start time: at 100 ticks a second, a machine that has run
        for three hundred thousand years, and the times stay far from overflowing.
    */
    static constexpr int maxStartDigits = 15;

    /** At most this many digits in the whole seconds of an uptime: thirty thousand years. */
    static constexpr int maxUptimeDigits = 12;
};

} // namespace tulo
