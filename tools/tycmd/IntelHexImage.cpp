/*
 * Parses Intel HEX text into a flat byte image indexed by absolute address. Each line's hex pairs
 * are decoded, checked against the checksum and the record length, and then handled by type. Data
 * records are written at base plus address. Extended segment and linear records set the base, and
 * every other known type is accepted and ignored. read decodes a file's bytes to text before
 * parsing, and findMarker scans the parsed image.
 */
#include "IntelHexImage.h"

#include "connection/TextDecoder.h"

namespace tulo
{

namespace
{
    // Returns -1 when either character is not a hex digit. For example, "3F" gives 3 * 16 + 15 =
    // 63.
    int hexByte (juce::String::CharPointerType text)
    {
        const auto high = juce::CharacterFunctions::getHexDigitValue (text[0]);
        const auto low = juce::CharacterFunctions::getHexDigitValue (text[1]);
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    }

    // ":", count, two address bytes, type, up to 255 data bytes and the checksum, in hex.
    constexpr int longestRecord = 1 + 2 * (1 + 2 + 1 + 255 + 1);

    // The data length that each record type other than data must have; -1 for any.
    int dataLengthOf (int type)
    {
        switch (type)
        {
            case 1:  return 0;
            case 2:
            case 4:  return 2;
            case 3:
            case 5:  return 4;
            default: return -1;
        }
    }
}

juce::Result IntelHexImage::parse (const juce::String& text)
{
    // Clearing first lets one object parse several times. On failure, data keeps whatever was
    // written before the bad line.
    data.reset();
    juce::uint64 base = 0;
    bool ended = false;
    int lineNumber = 0;

    for (auto line : juce::StringArray::fromLines (text))
    {
        ++lineNumber;
        // trimEnd also drops the carriage return of CRLF lines.
        line = line.trimEnd();

        if (line.isEmpty())
            continue;

        const auto where = " on line " + juce::String (lineNumber);

        // Only blank lines may follow the end record.
        if (ended)
            return juce::Result::fail ("data after the end record" + where);

        // A line longer than any record is refused before its bytes are read and summed.
        if (! line.startsWithChar (':') || line.length() < 11 || line.length() > longestRecord
            || (line.length() - 1) % 2 != 0)
            return juce::Result::fail ("malformed record" + where);

        juce::Array<int> bytes;

        for (int i = 1; i < line.length(); i += 2)
        {
            const auto value = hexByte (line.getCharPointer() + i);

            if (value < 0)
                return juce::Result::fail ("bad hex digit" + where);

            bytes.add (value);
        }

        int sum = 0;
        for (auto b : bytes)
            sum += b;

        // All bytes, the checksum included, must sum to 0 mod 256. For example, ":00000001FF"
        // gives 1 + 0xFF = 0x100.
        if ((sum & 0xff) != 0)
            return juce::Result::fail ("bad checksum" + where);

        const auto count = bytes[0];
        const auto type = bytes[3];

        // The five bytes beyond the data are the count, two address bytes, the type and the
        // checksum.
        if (bytes.size() != count + 5 || (dataLengthOf (type) >= 0 && count != dataLengthOf (type)))
            return juce::Result::fail ("wrong record length" + where);

        const auto address = (juce::uint64) (bytes[1] << 8 | bytes[2]);

        switch (type)
        {
            case 0:
            {
                // 64 bits: a base near 4 GiB plus the address must not wrap to a small index.
                const auto start = base + address;
                const auto end = start + (juce::uint64) count;

                // end is one past the last byte, so data may fill up to exactly maxImageSize.
                if (end > maxImageSize)
                    return juce::Result::fail ("address out of range" + where);

                // Growing with zero fill leaves gaps between records as zero bytes.
                if (data.getSize() < end)
                    data.setSize ((size_t) end, true);

                for (int i = 0; i < count; ++i)
                    data[(size_t) start + (size_t) i] = (char) bytes[4 + i];
                break;
            }
            case 1: ended = true; break;
            // A segment of 0x1000 gives a base of 0x10000. A linear record of 0x0001 gives the
            // same base.
            case 2: base = (juce::uint64) (bytes[4] << 8 | bytes[5]) << 4; break;
            case 4: base = (juce::uint64) (bytes[4] << 8 | bytes[5]) << 16; break;
            case 3:
            case 5: break;
            default: return juce::Result::fail ("unknown record type" + where);
        }
    }

    if (! ended)
        return juce::Result::fail ("no end record");

    return juce::Result::ok();
}

juce::Result IntelHexImage::read (const juce::File& file)
{
    juce::MemoryBlock bytes;

    // Only a regular file is read.
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return juce::Result::fail ("cannot open the file");

    return parse (TextDecoder::decode (bytes));
}

bool IntelHexImage::findMarker (juce::String& typeCode, int& firmware) const
{
    static const char marker[] = "TULO-FIRMWARE type=";
    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = data.getSize();
    const auto markerLength = sizeof (marker) - 1;

    // Only the first occurrence decides. Its fields are not checked against later ones, and at
    // least one byte must follow the prefix.
    for (size_t i = 0; i + markerLength < size; ++i)
    {
        if (std::memcmp (bytes + i, marker, markerLength) != 0)
            continue;

        // The marker ends at the first byte that is not printable.
        size_t end = i;
        while (end < size && bytes[end] >= ' ' && bytes[end] < 127)
            ++end;

        const juce::String text (bytes + i, end - i);
        // With "type=KD firmware=12", the type code is "KD" and the firmware is 12. A missing
        // "firmware=" gives 0, and so false.
        const auto tokens = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("type=", false, false), " ", "");

        typeCode = tokens[0];
        const auto firmwareText = text.fromFirstOccurrenceOf ("firmware=", false, false);
        firmware = firmwareText.getIntValue();
        return typeCode.isNotEmpty() && firmware > 0;
    }

    return false;
}

} // namespace tulo
