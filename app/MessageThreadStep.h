#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace tulo
{

/** Runs a worker thread's step on the message thread, where the module list, the modules'
    state trees and their listeners live, and waits for it there.
*/
class MessageThreadStep
{
public:
    /** Runs the step on the message thread (at once when called there) and returns when it
        has run; an exception it throws is thrown again here. When the worker is told to exit
        first, the step is called off and never runs: returns false.
    */
    static bool run (juce::Thread& worker, std::function<void()> step);
};

} // namespace tulo
