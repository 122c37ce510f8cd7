#include "connection/LineLogger.h"
#include "connection/TextDecoder.h"

#include <cstdio>
#include <string>

namespace tulo
{

namespace
{
/** Controls (C0, DEL, C1) and the characters that some readers take for line ends. */
bool needsUnicodeEscape (juce::juce_wchar c)
{
    return TextDecoder::isControl (c) || c == 0x2028 || c == 0x2029;
}
} // namespace

// With -1 the file logger never trims a log file that already exists.
LineLogger::LineLogger (const juce::File& file, const juce::String& welcomeMessage)
    : juce::FileLogger (file, welcomeMessage, -1)
{
}

// Escaped here so that every caller's message stays one line in the file.
void LineLogger::logMessage (const juce::String& message)
{
    juce::FileLogger::logMessage (escape (message));
}

juce::String LineLogger::escape (const juce::String& message)
{
    // Bytes that are not UTF-8 become characters here, so the result is always valid UTF-8.
    const auto text = TextDecoder::decode (message.toRawUTF8(), message.getNumBytesAsUTF8());

    std::string escaped;
    // Sixteen spare bytes for escapes; std::string grows past them if a message needs more.
    escaped.reserve (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto* start = p.getAddress();
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '\\': escaped += "\\\\"; break;
            case '\b': escaped += "\\b"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\f': escaped += "\\f"; break;
            case '\r': escaped += "\\r"; break;

            default:
                if (needsUnicodeEscape (c))
                {
                    char code[8];
                    std::snprintf (code, sizeof (code), "\\u%04x", (unsigned) c);
                    escaped += code;
                }
                else
                {
                    // Copies the character's own UTF-8 bytes, from its start up to the advanced
                    // pointer, so "é" keeps its two bytes.
                    escaped.append (start, (size_t) (p.getAddress() - start));
                }
        }
    }

    return juce::String::fromUTF8 (escaped.data(), (int) escaped.size());
}

} // namespace tulo
