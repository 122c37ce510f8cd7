/*
 * Runs the stored job on the "LoadBank" thread once per start, handing it the thread.
 */
#include "app/LongRunningAction.h"

namespace tulo
{

LongRunningAction::LongRunningAction()
    : juce::Thread ("LoadBank")
{
}

LongRunningAction::~LongRunningAction()
{
    // A timeout of -1 waits without limit.
    stopThread (-1);
}

void LongRunningAction::setJob (Job newJob)
{
    jassert (! isThreadRunning());
    job = std::move (newJob);
}

void LongRunningAction::run()
{
    if (job)
        job (*this);
}

} // namespace tulo
