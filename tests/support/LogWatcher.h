#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tulo::test
{

/** The lines written to the run's log file since this watcher was made. Keeps the shared logger
    alive for its own lifetime, so that the file stays the same.
*/
class LogWatcher
{
public:
    LogWatcher();
    ~LogWatcher();

    /** The lines logged since construction (or the last clear), without their CR LF. */
    juce::StringArray lines() const;

    /** The lines that start with the prefix. */
    juce::StringArray linesStartingWith (const juce::String& prefix) const;

    /** Everything logged since construction (or the last clear), as it stands in the file. */
    juce::String getText() const;

    /** How many lines since construction start with the text. */
    int countLinesStartingWith (const juce::String& prefix) const { return linesStartingWith (prefix).size(); }

    /** Whether some line equals the text. */
    bool contains (const juce::String& line) const;

    /** Forgets what was logged so far. */
    void clear();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;
    juce::int64 start = 0;
};

} // namespace tulo::test
