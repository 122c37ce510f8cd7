/*
 * Keeps received bytes in a vector that is read from a head offset, within a limit on line length
 * and a limit on total size. append walks the input LF by LF and keeps or drops each segment,
 * tracking the unterminated tail in partialLength. takeLine and read take bytes from the head
 * through consume, which compacts only now and then. dropTail removes a rejected partial line from
 * the back.
 */
#include "connection/SerialLineBuffer.h"

#include <cstring>

bool SerialLineBuffer::append (const char* data, int n, int wanted)
{
    bool found = false;
    partialLength = juce::jmin (partialLength, bufferCount);

    while (n > 0)
    {
        const auto* lf = static_cast<const char*> (std::memchr (data, '\n', (size_t) n));
        // A segment runs up to and including the next LF, or to the end of the input; e.g. 10
        // bytes with an LF at index 3 give segments of 4 and 6.
        const int segment = lf != nullptr ? (int) (lf - data) + 1 : n;

        if (discarding)
        {
            // The rest of an overlong line: dropped up to and including its LF.
            droppedBytes += segment;
            discarding = lf == nullptr;
        }
        else
        {
            // The line's length without its LF, counting the part already buffered; e.g. 4090
            // buffered bytes plus a 7-byte segment with no LF gives 4097, above 4096, so the whole
            // line goes.
            const int lineBytes = partialLength + (lf != nullptr ? segment - 1 : segment);
            const bool tooLong = lineBytes > maxLineLength;
            const bool noRoom = bufferCount + segment > maxBufferedBytes;

            if (tooLong || noRoom)
            {
                droppedBytes += partialLength + segment;
                ++droppedLines;
                // The line's buffered start is the last partialLength bytes of the vector, because
                // partialLength counts only bytes after the last LF.
                dropTail (partialLength);
                partialLength = 0;
                // With no LF in this segment the rest of the line is still to come, and it must be
                // skipped up to its LF.
                discarding = lf == nullptr;
            }
            else
            {
                buffer.insert (buffer.end(), data, data + segment);
                bufferCount += segment;
                partialLength = lf != nullptr ? 0 : partialLength + segment;

                if (wanted < 0 || std::memchr (data, wanted, (size_t) segment) != nullptr)
                    found = true;
            }
        }

        data += segment;
        n -= segment;
    }

    return found;
}

bool SerialLineBuffer::takeLine (juce::String& line, bool requireLineEnd)
{
    if (bufferCount == 0)
        return false;

    const char* start = buffer.data() + head;
    const auto* lf = static_cast<const char*> (std::memchr (start, '\n', (size_t) bufferCount));

    if (lf == nullptr && requireLineEnd)
        return false;

    const int lineLength = lf != nullptr ? (int) (lf - start) : bufferCount;
    const int consumed = lf != nullptr ? lineLength + 1 : lineLength;

    std::string utf8;
    utf8.reserve ((size_t) lineLength + 8);

    for (int i = 0; i < lineLength; ++i)
    {
        const auto byte = (unsigned char) start[i];

        if (byte == 0)
            continue;

        if (byte < 0x80)
        {
            utf8 += (char) byte;
        }
        else
        {
            // Each byte is taken as Latin-1 and written as two UTF-8 bytes; e.g. 0xE9 gives 0xC3
            // 0xA9, which fromUTF8 reads back as U+00E9.
            utf8 += (char) (0xc0 | (byte >> 6));
            utf8 += (char) (0x80 | (byte & 0x3f));
        }
    }

    consume (consumed);

    static const juce::String whiteSpace (" \t\r\n\v\f");
    line = juce::String::fromUTF8 (utf8.data(), (int) utf8.size())
               .trimCharactersAtStart (whiteSpace)
               .trimCharactersAtEnd (whiteSpace);
    return true;
}

int SerialLineBuffer::read (void* destination, int n)
{
    const int count = juce::jmin (n, bufferCount);

    if (count <= 0)
        return 0;

    std::memcpy (destination, buffer.data() + head, (size_t) count);
    consume (count);
    return count;
}

bool SerialLineBuffer::containsLineEnd() const
{
    return bufferCount > 0 && std::memchr (buffer.data() + head, '\n', (size_t) bufferCount) != nullptr;
}

void SerialLineBuffer::consume (int count)
{
    head += (size_t) count;
    bufferCount -= count;
    partialLength = juce::jmin (partialLength, bufferCount);

    // Read bytes stay at the front until they are worth moving out.
    if (bufferCount == 0)
    {
        buffer.clear();
        head = 0;
    }
    else if (head >= 4096 && head * 2 >= buffer.size())
    {
        buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) head);
        head = 0;
    }
}

void SerialLineBuffer::dropTail (int n)
{
    // Takes the last n buffered bytes (a partial line) away.
    buffer.resize (buffer.size() - (size_t) n);
    bufferCount -= n;

    if (bufferCount == 0)
    {
        buffer.clear();
        head = 0;
    }
}
