/*
 * Reads a process's entry under /proc and the machine's uptime, and turns their text into numbers.
 * read fetches /proc/<pid>/stat within a size bound and hands the text to parse, which keeps the
 * name, whether the process has ended, and its start in clock ticks. readUptime does the same for
 * /proc/uptime through parseUptime. getStartTime turns the ticks into milliseconds, the unit
 * parseUptime returns, so that the two can be compared.
 */
#include "ProcessEntry.h"
#include "TextFile.h"

#include "connection/TextDecoder.h"

#include <climits>
#include <unistd.h>

namespace tulo
{

namespace
{
    // Field 22 of the stat line, counted from the pid; the fields from the third on follow the
    // name's closing parenthesis.
    constexpr int stateField = 3;
    // Counted from the state at index 0, the start time sits at 22 - 3 = 19.
    constexpr int startTimeField = 22;

    // A stat line holds 52 numbers and a name of 15 bytes.
    constexpr int maxStatSize = 4096;

    // Two numbers.
    constexpr int maxUptimeSize = 256;

    juce::File entryOf (juce::int64 pid)
    {
        return juce::File ("/proc/" + juce::String (pid));
    }
}

std::optional<ProcessEntry> ProcessEntry::read (juce::int64 pid)
{
    juce::String stat;

    // A pid of zero or less names no entry, so no path is built for it.
    if (pid <= 0 || ! TextFile::read (entryOf (pid).getChildFile ("stat"), maxStatSize, stat))
        return {};

    return parse (stat);
}

std::optional<ProcessEntry> ProcessEntry::parse (const juce::String& stat)
{
    // The name is any bytes, ")" and blanks included: it ends at the last ")".
    const auto open = stat.indexOfChar ('(');
    const auto close = stat.lastIndexOfChar (')');

    // The character after the last ")" must be a blank, and the fields start one character later.
    if (open < 0 || close < open || stat[close + 1] != ' ')
        return {};

    const auto fields = juce::StringArray::fromTokens (stat.substring (close + 2).trimEnd(), " ", "");

    // Index 19 must exist, so at least 20 fields must follow the name.
    if (fields.size() <= startTimeField - stateField)
        return {};

    const auto& state = fields[0];
    const auto& start = fields[startTimeField - stateField];

    if (state.length() != 1 || start.isEmpty() || start.length() > maxStartDigits || ! start.containsOnly ("0123456789"))
        return {};

    ProcessEntry entry;
    entry.name = stat.substring (open + 1, close);
    // Both a zombie (Z) and a dead process (X) count as ended.
    entry.ended = state == "Z" || state == "X";
    entry.startTicks = start.getLargeIntValue();
    return entry;
}

juce::String ProcessEntry::readExecutableName (juce::int64 pid)
{
    if (pid <= 0)
        return {};

    char target[PATH_MAX];
    const auto length = ::readlink (entryOf (pid).getChildFile ("exe").getFullPathName().toRawUTF8(), target, sizeof (target));

    // readlink writes no terminating zero, so the text is decoded by its length. A result that
    // fills the whole buffer may be cut short, so it is refused.
    if (length <= 0 || (size_t) length >= sizeof (target))
        return {};

    auto name = TextDecoder::decode (target, (size_t) length).fromLastOccurrenceOf ("/", false, false);

    // A program replaced on disk while it runs (rebuilt, say) is named so.
    const juce::String deleted (" (deleted)");
    return name.endsWith (deleted) ? name.dropLastCharacters (deleted.length()) : name;
}

juce::int64 ProcessEntry::getStartTime() const
{
    const auto ticksPerSecond = (juce::int64) juce::jmax (1L, ::sysconf (_SC_CLK_TCK));
    // Whole seconds and the remainder are converted apart, which keeps the product small. At 100
    // ticks a second, 12345 ticks give 123 * 1000 + 45 * 1000 / 100 = 123450 ms.
    return startTicks / ticksPerSecond * 1000 + startTicks % ticksPerSecond * 1000 / ticksPerSecond;
}

std::optional<juce::int64> ProcessEntry::readUptime()
{
    juce::String uptime;

    if (! TextFile::read (juce::File ("/proc/uptime"), maxUptimeSize, uptime))
        return {};

    return parseUptime (uptime);
}

std::optional<juce::int64> ProcessEntry::parseUptime (const juce::String& procUptime)
{
    const auto seconds = procUptime.upToFirstOccurrenceOf (" ", false, false);
    const auto whole = seconds.upToFirstOccurrenceOf (".", false, false);
    const auto hundredths = seconds.fromFirstOccurrenceOf (".", false, false);

    if (whole.isEmpty() || whole.length() > maxUptimeDigits || ! whole.containsOnly ("0123456789")
        || hundredths.length() != 2 || ! hundredths.containsOnly ("0123456789"))
        return {};

    // For "12345.67 890.12", 12345 * 1000 + 67 * 10 gives 12345670 ms.
    return whole.getLargeIntValue() * 1000 + hundredths.getLargeIntValue() * 10;
}

} // namespace tulo
