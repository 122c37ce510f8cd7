#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

/** The bytes received from a module, cut into lines: what the reader thread of a serial port
    collects and the message thread takes line by line. It has no lock of its own; its owner
    guards it.

    The buffer is bounded, so that a module that never sends LF cannot grow it: a line, counted
    from the byte after the last LF, that grows beyond maxLineLength bytes is dropped whole, and
    everything up to and including its LF is dropped with it; a byte that would make the buffer
    hold more than maxBufferedBytes drops the line it belongs to in the same way. The drops are
    counted.
*/
class SerialLineBuffer
{
public:
    static constexpr int maxLineLength = 4096;
    static constexpr int maxBufferedBytes = 1 << 20;

    /** Takes received bytes in, within the bounds above. True when a part that was kept holds
        the byte `wanted`, or, with a negative `wanted`, when any part was kept.
    */
    bool append (const char* data, int n, int wanted = -1);

    /** The bytes up to the next LF (or, with none buffered and requireLineEnd false, all that
        is buffered), the LF dropped, blanks, tabs, CR, LF, VT and FF trimmed at both ends. Each
        byte is one character: bytes above 127 become the characters U+0080 to U+00FF, NUL
        bytes are left out. False (and nothing taken) when there is no such line.
    */
    bool takeLine (juce::String& line, bool requireLineEnd);

    /** Up to n bytes from the front, taken out; 0 when the buffer is empty. */
    int read (void* destination, int n);

    bool containsLineEnd() const;

    /** Bytes buffered. */
    int size() const noexcept { return bufferCount; }

    int getDroppedLineCount() const noexcept { return droppedLines.load(); }
    juce::int64 getDroppedByteCount() const noexcept { return droppedBytes.load(); }

private:
    void dropTail (int n);
    void consume (int count);

    int bufferCount = 0;                // bytes buffered: buffer.size() - head
    std::vector<char> buffer;           // oldest first, from head on
    size_t head = 0;

    int partialLength = 0;              // bytes after the last buffered LF
    bool discarding = false;            // dropping everything up to the next LF
    std::atomic<int> droppedLines { 0 };
    std::atomic<juce::int64> droppedBytes { 0 };
};
