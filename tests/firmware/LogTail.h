#pragma once

#include "connection/LogHolder.h"

/** What the run's log gained since this object was made. */
class LogTail
{
public:
    LogTail();

    juce::String getText() const;

    /** How many lines since the mark start with the given text. */
    int countLinesStartingWith (const juce::String& start) const;

private:
    juce::SharedResourcePointer<tulo::LogHolder> logger;
    juce::int64 mark;
};
