#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** A firmware request: a drum type (name, code or display name, any letter case) and a
    firmware version.
*/
struct FirmwareSpec
{
    juce::String type;
    int version = 0;
};

} // namespace tulo
