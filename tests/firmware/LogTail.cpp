/*
 * Records the log file's size at construction, then returns only the text written after it and
 * counts lines there with a given prefix.
 */
#include "LogTail.h"

LogTail::LogTail()
    : mark (logger->logger->getLogFile().getSize())
{
}

juce::String LogTail::getText() const
{
    const auto all = logger->logger->getLogFile().loadFileAsString();
    return all.substring ((int) mark);
}

int LogTail::countLinesStartingWith (const juce::String& start) const
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (getText()))
        if (line.startsWith (start))
            ++count;

    return count;
}
