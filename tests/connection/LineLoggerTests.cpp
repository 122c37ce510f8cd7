#include "TestFolder.h"
#include "connection/LineLogger.h"

#include <gtest/gtest.h>

#include <string>

using tulo::LineLogger;

namespace
{

juce::String textOf (const std::u32string& characters)
{
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (characters.c_str())));
}

/** Reads the escapes back, as a reader of the log would: each stands for one character. */
std::u32string unescape (const juce::String& line)
{
    std::u32string characters;

    for (auto p = line.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\')
        {
            characters += (char32_t) c;
            continue;
        }

        switch (const auto e = p.getAndAdvance())
        {
            case '\\': characters += U'\\'; break;
            case 'b': characters += U'\b'; break;
            case 't': characters += U'\t'; break;
            case 'n': characters += U'\n'; break;
            case 'f': characters += U'\f'; break;
            case 'r': characters += U'\r'; break;
            case 'u': characters += (char32_t) juce::String (p, 4).getHexValue32(); p += 4; break;
            default: ADD_FAILURE() << "no escape: \\" << (char) e; break;
        }
    }

    return characters;
}

struct EscapeCase
{
    const char* name;
    std::u32string message;
    const char* line; // UTF-8
};

const EscapeCase escapeCases[] = {
    { "PlainTextStays", U"HardwareModule::connect usb-1 \"quoted\" caf\u00e9 \u20ac \U0001F941", "HardwareModule::connect usb-1 \"quoted\" caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa5\x81" },
    { "Empty", U"", "" },
    { "LineEnds", U"12\r\n34", "12\\r\\n34" },
    { "ShortForms", U"a\bb\tc\fd", "a\\bb\\tc\\fd" },
    { "OtherC0Controls", U"\u0001\u0007\u000b\u001b\u001f", "\\u0001\\u0007\\u000b\\u001b\\u001f" },
    { "Delete", U"a\u007fb", "a\\u007fb" },
    { "C1Controls", U"\u0080\u0085\u009f", "\\u0080\\u0085\\u009f" },
    { "NoBreakSpaceStays", U"a\u00a0b", "a\xc2\xa0" "b" },
    { "LineAndParagraphSeparators", U"a\u2028b\u2029c", "a\\u2028b\\u2029c" },
    { "Backslash", U"C:\\Tulo\\n", "C:\\\\Tulo\\\\n" },
};

class Escape : public testing::TestWithParam<EscapeCase> {};

} // namespace

TEST_P (Escape, EveryMessageIsOneLine)
{
    const auto line = LineLogger::escape (textOf (GetParam().message));

    EXPECT_EQ (line, juce::String::fromUTF8 (GetParam().line));
    EXPECT_EQ (unescape (line), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P (Messages, Escape, testing::ValuesIn (escapeCases),
                          [] (const testing::TestParamInfo<EscapeCase>& c) { return std::string (c.param.name); });

// Every character there is: none that ends a line, or that a reader might take for a line end,
// comes through, and the escapes read back as the message.
TEST (LineLogger, NoCharacterEndsALineAndEveryEscapeReadsBack)
{
    std::u32string every;

    for (char32_t c = 1; c <= 0x10ffff; ++c)
        if (c < 0xd800 || c > 0xdfff)
            every += c;

    const auto line = LineLogger::escape (textOf (every));

    for (auto p = line.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        ASSERT_FALSE (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) << "U+" << juce::String::toHexString ((int) c);
    }

    EXPECT_EQ (unescape (line), every);
}

// Bytes that are no UTF-8 (JUCE keeps what it is handed) are read as the characters of their
// values: the file stays UTF-8, and a stray byte of a C1 value is escaped as such.
TEST (LineLogger, BytesThatAreNoUtf8AreReadAsCharacters)
{
    const juce::String surrogate (juce::CharPointer_UTF8 ("a\xed\xa0\x80z"));
    EXPECT_EQ (LineLogger::escape (surrogate), juce::String::fromUTF8 ("a\xc3\xad\xc2\xa0\\u0080z"));
}

// The file logger's header block is its own; every message after it is one line.
TEST (LineLogger, WritesTheHeaderAsItStandsAndEachMessageOnOneLine)
{
    const TestFolder folder;
    const auto file = folder.getFolder().getChildFile ("run.log");
    {
        LineLogger logger (file, "Tulo Vovuzuv Manager");
        logger.logMessage ("TyCmd::New device Tag: 12\r\n34-Teensy");
        logger.logMessage ("");
    }

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto text = bytes.toString();

    const auto header = "\r\n" + juce::String::repeatedString ("*", 58) + "\r\nTulo Vovuzuv Manager\r\nLog started: ";
    ASSERT_TRUE (text.startsWith (header)) << text;
    EXPECT_TRUE (text.endsWith ("\r\n\r\nTyCmd::New device Tag: 12\\r\\n34-Teensy\r\n\r\n")) << text;
}
