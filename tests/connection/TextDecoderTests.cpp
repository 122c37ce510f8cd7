/*
 * Checks that TextDecoder::decode keeps well-formed UTF-8 as its characters, turns any other byte
 * into the one character with the same number, and drops NUL bytes. Each table case runs as its
 * own named test. A second test feeds all 65536 two-byte inputs and requires valid UTF-8 text.
 */
#include "connection/TextDecoder.h"

#include <gtest/gtest.h>

#include <string>

using tulo::TextDecoder;

namespace
{

struct DecodeCase
{
    const char* name;
    std::string bytes;
    std::u32string text;
};

// As an example of a broken sequence, "\xe2\x82(" has a three-byte lead cut short by '(', so it
// decodes to U+00E2, U+0082 and then '('.
const DecodeCase decodeCases[] = {
    { "Ascii", "[{\"tag\": 1}]\n", U"[{\"tag\": 1}]\n" },
    { "WellFormedSequencesStay", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", U"caf\u00e9 \u20ac \U0001F3B5" },
    { "LoneByteBeforeABracket", "\xff[", U"\u00ff[" },
    { "LeadByteAtTheEnd", "ok\xc3", U"ok\u00c3" },
    { "LeadByteBeforeAscii", "\xe2\x82(", U"\u00e2\u0082(" },
    { "OverlongForm", "\xc0\x80", U"\u00c0\u0080" },
    { "Surrogate", "\xed\xa0\x80", U"\u00ed\u00a0\u0080" },
    { "PastTheLastCharacter", "\xf4\x90\x80\x80", U"\u00f4\u0090\u0080\u0080" },
    { "FiveByteForm", "\xf8\x88\x80\x80\x80", U"\u00f8\u0088\u0080\u0080\u0080" },
    { "StrayContinuation", "a\x80z", U"a\u0080z" },
    { "NulBytesAreLeftOut", std::string ("a\0b\0", 4), U"ab" },
    { "Empty", "", U"" },
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// Walks up to the first terminator, so any characters past an embedded NUL would not be seen here.
std::u32string charactersOf (const juce::String& text)
{
    std::u32string characters;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        characters += (char32_t) *p;

    return characters;
}

} // namespace

TEST_P (Decode, KeepsWellFormedUtf8AndReadsEveryOtherByteAsOneCharacter)
{
    const auto& bytes = GetParam().bytes;
    const auto text = TextDecoder::decode (bytes.data(), bytes.size());

    EXPECT_EQ (charactersOf (text), GetParam().text);

    // Searches walk the whole text and stop at its end.
    EXPECT_FALSE (text.contains ("never in it"));
    // The length is compared as well, because charactersOf stops at the first terminator and would
    // miss anything left past it.
    EXPECT_EQ (text.length(), (int) GetParam().text.size());
}

// Each case's name becomes its test's name, so names must stay unique and use only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P (Bytes, Decode, testing::ValuesIn (decodeCases),
                          [] (const testing::TestParamInfo<DecodeCase>& test) { return std::string (test.param.name); });

TEST (TextDecoder, EveryPairOfBytesDecodesToValidText)
{
    for (int first = 0; first < 256; ++first)
    {
        for (int second = 0; second < 256; ++second)
        {
            const unsigned char bytes[] = { (unsigned char) first, (unsigned char) second };
            const auto text = TextDecoder::decode (bytes, sizeof (bytes));
            const auto* utf8 = text.toRawUTF8();

            // ASSERT stops at the first bad pair, and the streamed numbers say which pair it was.
            ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (utf8, (int) std::strlen (utf8))) << first << " " << second;
            // Each byte yields at most one character.
            ASSERT_LE (text.length(), 2);
        }
    }
}
