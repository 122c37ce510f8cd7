#pragma once

#include "connection/LogHolder.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace tulo
{

/** Turns SIGTERM, SIGHUP and SIGINT (a logout, `kill`, a closed terminal, Ctrl+C) into a quit
    request on the message thread, so that they end the program as closing its window does.
    JUCE itself only sees SIGINT; the others would end the process at once.

    The handler only writes the signal's number into a pipe whose read end the message loop
    watches. One at a time, made and destroyed on the message thread of a running
    application; while it lives, nothing else may handle these signals.
*/
class QuitSignals
{
public:
    explicit QuitSignals (std::function<void()> onQuitRequest);

    /** Puts the default handlers back; a signal from then on ends the process at once. */
    ~QuitSignals();

private:
    std::function<void()> onQuitRequest;
    int readEnd = -1;
    int writeEnd = -1;
    juce::SharedResourcePointer<LogHolder> logger;

    void readSignals();

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};

} // namespace tulo
