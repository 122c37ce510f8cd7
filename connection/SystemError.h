#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** The system's own words for an errno value, for logs and messages. */
struct SystemError
{
    /** The reason untranslated, with its name: "No space left on device (ENOSPC)"; "error <n>"
        for a number the system does not know.
    */
    static juce::String describe (int errorNumber);

    /** "<what> <path>: <reason>", as a failed result. */
    static juce::Result fail (const juce::String& what, const juce::File& path, int errorNumber);
};

} // namespace tulo
