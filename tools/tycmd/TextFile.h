#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Files this tool reads but does not write itself (sysfs attributes, the rack's board files,
    /proc): read within a bound, and decoded with a check instead of trusted to be UTF-8.
*/
struct TextFile
{
    /** The file's text in text; false when it does not open or holds more than maxBytes. */
    static bool read (const juce::File& file, int maxBytes, juce::String& text);
};

} // namespace tulo
