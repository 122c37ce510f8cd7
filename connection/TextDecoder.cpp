/*
 * Rebuilds untrusted bytes as well-formed UTF-8: sequenceLength accepts only sequences within the
 * well-formed byte ranges, and decode copies those while re-encoding each other byte as the
 * two-byte form of its own value, so juce::String always gets valid input.
 */
#include "connection/TextDecoder.h"

#include <string>

namespace tulo
{

int TextDecoder::sequenceLength (const unsigned char* bytes, size_t available)
{
    if (available == 0)
        return 0;

    const auto lead = bytes[0];

    if (lead < 0x80)
        return 1;

    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)       { length = 2; }
    else if (lead == 0xe0)                  { length = 3; low = 0xa0; }
    else if (lead == 0xed)                  { length = 3; high = 0x9f; }
    else if (lead >= 0xe1 && lead <= 0xef)  { length = 3; }
    else if (lead == 0xf0)                  { length = 4; low = 0x90; }
    else if (lead >= 0xf1 && lead <= 0xf3)  { length = 4; }
    else if (lead == 0xf4)                  { length = 4; high = 0x8f; }
    else                                    { return 0; }

    // For example E0 80 80 is rejected: after lead E0 the second byte must lie in A0 to BF, since
    // 80 would make an overlong form.
    if (available < (size_t) length || bytes[1] < low || bytes[1] > high)
        return 0;

    for (int i = 2; i < length; ++i)
        if ((bytes[i] & 0xc0) != 0x80)
            return 0;

    return length;
}

juce::String TextDecoder::decode (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    std::string utf8;
    utf8.reserve (size);

    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (bytes + i, size - i);

        if (length > 0)
        {
            if (bytes[i] != 0)
                utf8.append (reinterpret_cast<const char*> (bytes + i), (size_t) length);

            i += (size_t) length;
            continue;
        }

        // A byte that is no part of a sequence: the character of its value.
        utf8 += (char) (0xc0 | (bytes[i] >> 6));
        utf8 += (char) (0x80 | (bytes[i] & 0x3f));
        ++i;
    }

    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

} // namespace tulo
