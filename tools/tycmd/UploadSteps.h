#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tulo
{

/** What both kinds of upload share: the lines that the real tool prints, and waits that
    always end.
*/
struct UploadSteps
{
    /** One line on standard output, flushed at once (the caller reads it as it comes). */
    static void say (const juce::String& line);

    /** Looks at the condition every 10 ms until it holds (true) or boundMs have passed (false). */
    static bool waitFor (int boundMs, const std::function<bool()>& condition);
};

} // namespace tulo
