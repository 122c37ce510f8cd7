/*
 * Turns errno values into untranslated text plus symbolic name, and wraps that into failed results
 * naming the action and file.
 */
#include "connection/SystemError.h"

#include <cstring>

namespace tulo
{

juce::String SystemError::describe (int errorNumber)
{
    // The untranslated text: plain ASCII, whatever the locale.
    const auto* text = ::strerrordesc_np (errorNumber);
    const auto* name = ::strerrorname_np (errorNumber);

    // An unknown number yields null; only the number is reported then.
    if (text == nullptr || name == nullptr)
        return "error " + juce::String (errorNumber);

    return juce::String (text) + " (" + name + ")";
}

juce::Result SystemError::fail (const juce::String& what, const juce::File& path, int errorNumber)
{
    return juce::Result::fail (what + " " + path.getFullPathName() + ": " + describe (errorNumber));
}

} // namespace tulo
