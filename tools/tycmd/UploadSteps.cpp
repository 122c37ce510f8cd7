/*
 * Prints progress lines straight to standard output, and polls a condition against a deadline
 * taken from the millisecond counter, sleeping 10 ms between checks.
 */
#include "UploadSteps.h"

#include <cstdio>

namespace tulo
{

void UploadSteps::say (const juce::String& line)
{
    std::fputs ((line + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

bool UploadSteps::waitFor (int boundMs, const std::function<bool()>& condition)
{
    // A negative bound counts as zero, so the condition is still checked once before the wait
    // gives up.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, boundMs);

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

} // namespace tulo
