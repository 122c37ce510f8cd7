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
    /** Reads and checks the text; on failure the result says which line is wrong. The data
        must lie below maxImageSize.
    */
    juce::Result parse (const juce::String& text);

    /** Reads the file's bytes, which are not trusted to be text, and parses them. */
    juce::Result read (const juce::File& file);

    /** One past the highest address an image may fill: the flash of the largest Teensy 3.x
        (1 MiB, Teensy 3.6), four times what the modules' Teensy 3.1 and 3.2 hold.
    */
    static constexpr juce::uint64 maxImageSize = 1024 * 1024;

    /** The drum type code and firmware version of the marker that the stand-in images
        carry ("TULO-FIRMWARE type=SN firmware=5"); false when the data hold none.
    */
    bool findMarker (juce::String& typeCode, int& firmware) const;

    const juce::MemoryBlock& getData() const noexcept { return data; }

private:
    juce::MemoryBlock data;
};

} // namespace tulo
