#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** An Intel HEX file read into memory: its data bytes laid out by address, checked line by
    line (record form, checksums, an end record last).
*/
class IntelHexImage
{
public:
    /** Reads and checks the text; on failure the result says which line is wrong. */
    juce::Result parse (const juce::String& text);

    /** The drum type code and firmware version of the marker that the stand-in images
        carry ("TULO-FIRMWARE type=SN firmware=5"); false when the data hold none.
    */
    bool findMarker (juce::String& typeCode, int& firmware) const;

    const juce::MemoryBlock& getData() const noexcept { return data; }

private:
    juce::MemoryBlock data;
};

} // namespace tulo
