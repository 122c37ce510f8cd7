#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Turns bytes from outside the program (a tool's output, a web reply) into text without
    trusting them to be UTF-8: juce::String reads past the end of bytes that claim a longer
    sequence than they hold.

    Well-formed UTF-8 sequences keep their characters; every other byte becomes the one
    character of its value (U+0080 to U+00FF, as the serial reader reads module lines); NUL
    bytes are left out, since a juce::String ends at the first.
*/
class TextDecoder
{
public:
    static juce::String decode (const void* data, size_t size);
    static juce::String decode (const juce::MemoryBlock& block) { return decode (block.getData(), block.getSize()); }

    /** The length (1 to 4) of the well-formed UTF-8 sequence at the start of the bytes, or 0
        when they do not begin with one (an ASCII byte counts as a sequence of 1, NUL included).
    */
    static int sequenceLength (const unsigned char* bytes, size_t available);

    /** A control character: C0 (line ends among them), DEL or C1. Text from outside that holds
        one can move a terminal's cursor, ring its bell or start a line of its own.
    */
    static bool isControl (juce::juce_wchar c) noexcept { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
};

} // namespace tulo
