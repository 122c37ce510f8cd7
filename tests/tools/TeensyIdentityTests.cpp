/*
 * Checks TeensyIdentity's two static parsers row by row against tables of inputs and expected
 * outputs. serialFromBootLoader turns up to eight hexadecimal digits into the decimal serial a
 * running board shows, and findBootLoaderUsage scans a report descriptor for the usage on one
 * page. Each failure streams its row's input or name, so the failing row names itself.
 */
#include "tools/tycmd/TeensyIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using tulo::TeensyIdentity;

// An empty result means no serial. The rows expect one for the "no number programmed" value, for
// empty input, nine digits, a non-hex character, a leading blank and a sign. The case of the hex
// letters makes no difference.
TEST (TeensyIdentity, ABootLoadersDigitsGiveTheSerialTheRunningBoardShows)
{
    const std::pair<const char*, const char*> cases[] = {
        { "0001E629", "1244570" },   // 124457, below 10,000,000: a 0 appended
        { "0001e629", "1244570" },
        { "00989680", "10000000" },  // 10,000,000 and above: as it is
        { "0098967F", "99999990" },
        { "FFFFFFFF", "4294967295" },
        { "00000001", "10" },
        { "00000064", "" },          // no number programmed
        { "", "" },
        { "1E629", "1244570" },      // fewer digits read as they stand
        { "10001E629", "" },         // more than eight
        { "0001E62G", "" },
        { " 0001E629", "" },
        { "-0001E62", "" },
    };

    for (const auto& [digits, serial] : cases)
        EXPECT_EQ (TeensyIdentity::serialFromBootLoader (digits), serial) << digits;
}

TEST (TeensyIdentity, TheModelIsTheUsageOnTheBootLoadersPage)
{
    using Bytes = std::vector<juce::uint8>;

    const struct
    {
        const char* name;
        Bytes descriptor;
        std::optional<int> usage;
    } cases[] = {
        { "page of two bytes, usage of one", { 0x06, 0x9c, 0xff, 0x09, 0x21, 0xa1, 0x01, 0xc0 }, 0x21 },
        { "page of four bytes, usage of two", { 0x07, 0x9c, 0xff, 0x00, 0x00, 0x0a, 0x1e, 0x00 }, 0x1e },
        { "usage of four bytes with its own page", { 0x05, 0x01, 0x0b, 0x24, 0x00, 0x9c, 0xff }, 0x24 },
        { "another page's usage first", { 0x05, 0x01, 0x09, 0x06, 0x06, 0x9c, 0xff, 0x09, 0x20 }, 0x20 },
        { "a long item passed over", { 0xfe, 0x02, 0x10, 0x09, 0x21, 0x06, 0x9c, 0xff, 0x09, 0x1d }, 0x1d },
        { "only another page", { 0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0xc0 }, std::nullopt },
        { "cut short in the usage", { 0x06, 0x9c, 0xff, 0x0a, 0x21 }, std::nullopt },
        { "cut short in a long item", { 0xfe }, std::nullopt },
        { "long item running past the end", { 0xfe, 0xff, 0x00, 0x09, 0x21 }, std::nullopt },
        { "empty", {}, std::nullopt },
    };

    // For the empty vector, data() may be null with a size of zero, and the parser must still
    // answer nullopt.
    for (const auto& c : cases)
        EXPECT_EQ (TeensyIdentity::findBootLoaderUsage (c.descriptor.data(), c.descriptor.size()), c.usage) << c.name;
}
