#include "TeensyIdentity.h"

namespace tulo
{

juce::String TeensyIdentity::serialFromBootLoader (const juce::String& digits)
{
    if (digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return {};

    auto number = (juce::uint64) (juce::uint32) digits.getHexValue32();

    if (number == unprogrammedNumber)
        return {};

    // As the running firmware shows it, so that the board keeps one serial in both modes.
    if (number < 10000000)
        number *= 10;

    return juce::String (number);
}

juce::String TeensyIdentity::modelFromRelease (const juce::String& bcdDevice)
{
    switch (bcdDevice.getHexValue32())
    {
        case 0x0273: return "Teensy LC";
        case 0x0274: return "Teensy 3.0";
        case 0x0275: return "Teensy 3.2";
        case 0x0276: return "Teensy 3.5";
        case 0x0277: return "Teensy 3.6";
        case 0x0279: return "Teensy 4.0";
        case 0x0280: return "Teensy 4.1";
        default:     return "Teensy";
    }
}

juce::String TeensyIdentity::modelFromUsage (int usage)
{
    switch (usage)
    {
        case 0x1d: return "Teensy 3.0";
        case 0x1e: return "Teensy 3.1";
        case 0x1f: return "Teensy 3.5";
        case 0x20: return "Teensy LC";
        case 0x21: return "Teensy 3.2";
        case 0x22: return "Teensy 3.6";
        case 0x24: return "Teensy 4.0";
        case 0x25: return "Teensy 4.1";
        default:   return "Teensy";
    }
}

std::optional<int> TeensyIdentity::findBootLoaderUsage (const void* descriptor, size_t size)
{
    // A report descriptor is a run of items: a prefix byte (size in its low two bits, type and
    // tag above) and 0, 1, 2 or 4 bytes of little-endian data; 0xFE starts a long item, whose
    // data size is in its next byte. Usage Page is the global item 0x04, Usage the local 0x08;
    // a Usage of four bytes carries its own page in its upper half.
    const auto* bytes = static_cast<const juce::uint8*> (descriptor);
    juce::uint32 page = 0;

    for (size_t at = 0; at < size;)
    {
        const auto prefix = bytes[at];

        if (prefix == 0xfe)
        {
            if (at + 1 >= size)
                break;

            at += 3 + (size_t) bytes[at + 1];
            continue;
        }

        const size_t dataSize = (prefix & 3) == 3 ? 4 : (size_t) (prefix & 3);

        if (at + 1 + dataSize > size)
            break;

        juce::uint32 data = 0;

        for (size_t i = 0; i < dataSize; ++i)
            data |= (juce::uint32) bytes[at + 1 + i] << (8 * i);

        const auto item = prefix & 0xfc;

        if (item == 0x04)
        {
            page = data;
        }
        else if (item == 0x08)
        {
            const auto usagePage = dataSize == 4 ? data >> 16 : page;

            if (usagePage == bootLoaderUsagePage)
                return (int) (dataSize == 4 ? data & 0xffff : data);
        }

        at += 1 + dataSize;
    }

    return std::nullopt;
}

} // namespace tulo
