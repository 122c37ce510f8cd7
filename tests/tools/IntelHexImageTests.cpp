/*
 * Checks tulo::IntelHexImage, which turns Intel HEX text into one flat byte image. Data records
 * land at a base plus their 16-bit offset. Extended segment (type 2) and extended linear (type 4)
 * records move that base, and the image may not grow past maxImageSize. The record helper builds
 * well-formed lines, so each case differs from a valid file in one field only. errorOf parses a
 * text and returns its error or "ok". Reading from a file follows the same record rules.
 */
#include "TestFolder.h"

#include "tools/tycmd/IntelHexImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// One record with its checksum, as a HEX writer puts it.
std::string record (int type, unsigned address, const std::vector<int>& bytes)
{
    // Byte count, address high and low byte, record type, then the data, in the format's order;
    // the address is cut to 16 bits, so higher addresses need a type 2 or 4 record first.
    std::vector<int> all { (int) bytes.size(), (int) (address >> 8 & 0xff), (int) (address & 0xff), type };
    all.insert (all.end(), bytes.begin(), bytes.end());

    int sum = 0;
    std::string text = ":";

    for (const auto b : all)
    {
        sum += b;
        text += juce::String::toHexString (b).paddedLeft ('0', 2).toUpperCase().toStdString();
    }

    // The checksum is the two's complement of the sum's low byte, so all bytes plus checksum add
    // to a multiple of 256: for 00 00 00 01 the sum is 1 and the checksum FF, and the outer mask
    // turns a sum ending in 00 into 00, not 100.
    return text + juce::String::toHexString ((0x100 - (sum & 0xff)) & 0xff).paddedLeft ('0', 2).toUpperCase().toStdString() + "\r\n";
}

const std::string endRecord = ":00000001FF\r\n";

juce::String errorOf (const std::string& text)
{
    tulo::IntelHexImage image;
    const auto result = image.parse (text);
    // Checked on failure too: a rejected text must not have grown the data past the limit first,
    // hence the bound maxImageSize + 1.
    EXPECT_LT (image.getData().getSize(), tulo::IntelHexImage::maxImageSize + 1) << text.substr (0, 80);
    return result.failed() ? result.getErrorMessage() : "ok";
}
} // namespace

TEST (IntelHexImage, DataLandByTheirAddressesAndTheMarkerIsFound)
{
    const std::string marker = "TULO-FIRMWARE type=SN firmware=5";
    std::string text;

    // The 32-character marker goes into 16-byte records at offsets 0 and 16; std::min shortens the
    // last chunk when a length is no multiple of 16.
    for (size_t offset = 0; offset < marker.size(); offset += 16)
        text += record (0, (unsigned) offset, std::vector<int> (marker.begin() + (long) offset,
                                                                marker.begin() + (long) std::min (offset + 16, marker.size())));

    // A segment base of 0x1000 counts in 16-byte steps, 0x1000 * 16 = 0x10000, so offset 0 lands
    // at 0x10000.
    text += record (2, 0, { 0x10, 0x00 }) + record (0, 0, { 0xaa });             // 64 KiB, by segment
    // Linear base 0x000f << 16 = 0xf0000, plus offset 0xffff gives 0xfffff, the last index of an
    // image of maxImageSize bytes, so the data grows to exactly that size.
    text += record (4, 0, { 0x00, 0x0f }) + record (0, 0xffff, { 0xbb }) + endRecord; // the last byte allowed

    tulo::IntelHexImage image;
    ASSERT_TRUE (image.parse (text).wasOk()) << image.parse (text).getErrorMessage();
    ASSERT_EQ (image.getData().getSize(), tulo::IntelHexImage::maxImageSize);
    EXPECT_EQ ((unsigned char) image.getData()[0x10000], 0xaa);
    EXPECT_EQ ((unsigned char) image.getData()[0xfffff], 0xbb);

    juce::String code;
    int firmware = 0;
    // The type code and firmware number are read out of the marker text that the first records
    // wrote.
    EXPECT_TRUE (image.findMarker (code, firmware));
    EXPECT_EQ (code, "SN");
    EXPECT_EQ (firmware, 5);
}

TEST (IntelHexImage, RecordsOutsideTheImageOrOfTheWrongFormFail)
{
    // Line numbers in errors count from 1. A linear base of 0x0010 puts offset 0 at 0x100000, one
    // past the last byte. Two bytes at 0xfffff overrun it by one. Segment 0xffff gives 0xffff0 +
    // 0xffff = 0x10ffef.
    const std::vector<std::pair<std::string, juce::String>> cases {
        // A base near 4 GiB plus an address that once wrapped to a tiny range check.
        { ":02000004FFFFFC\n:02FFFF0041427D\n:00000001FF\n", "address out of range on line 2" },
        { record (4, 0, { 0x00, 0x10 }) + record (0, 0, { 1 }) + endRecord, "address out of range on line 2" },
        { record (4, 0, { 0x00, 0x0f }) + record (0, 0xffff, { 1, 2 }) + endRecord, "address out of range on line 2" },
        { record (2, 0, { 0xff, 0xff }) + record (0, 0xffff, { 1 }) + endRecord, "address out of range on line 2" },
        // Address records of any other length than two bytes, an end record with data.
        { ":00000004FC\n" + record (0, 0, { 1 }) + endRecord, "wrong record length on line 1" },
        { record (4, 0, { 0 }) + endRecord, "wrong record length on line 1" },
        { record (2, 0, { 0, 0, 0 }) + endRecord, "wrong record length on line 1" },
        { record (1, 0, { 0 }), "wrong record length on line 1" },
        { record (5, 0, { 0, 0 }) + endRecord, "wrong record length on line 1" },
        { record (0, 0, { 1 }) + record (3, 0, { 0, 0 }) + endRecord, "wrong record length on line 2" },
        // Longer than any record, with digits enough to overflow a 32-bit sum.
        { ":" + std::string (17000000, 'F') + "\n" + endRecord, "malformed record on line 1" },
        { ":" + std::string (522, '0') + "\n" + endRecord, "malformed record on line 1" },
        { record (0, 0, std::vector<int> (255, 1)) + endRecord, "ok" },
        { record (0, 0, { 1 }) + endRecord + record (0, 0, { 1 }), "data after the end record on line 3" },
        { record (0, 0, { 1 }), "no end record" },
        { record (6, 0, {}) + endRecord, "unknown record type on line 1" },
    };

    for (const auto& [text, error] : cases)
        EXPECT_EQ (errorOf (text), error) << text.substr (0, 80);
}

TEST (IntelHexImage, FileBytesThatAreNoTextFailAsRecords)
{
    TestFolder folder;
    tulo::IntelHexImage image;

    // Overlong forms (of NUL among them, which once cut the text short there), a lone lead
    // byte, a lone continuation byte.
    for (const auto& junk : { std::string ("\xc0\x80"), std::string ("\xc1\xbf\xc1\xbf"), std::string ("\xf0"),
                              std::string ("\x80"), std::string ("\xe0\x80\x80") })
    {
        const auto file = folder.write ("image.hex", record (0, 0, { 1 }) + junk + ":00000001FF\r\n");
        const auto result = image.read (file);
        EXPECT_EQ (result.getErrorMessage(), juce::String ("malformed record on line 2")) << junk.size();
    }

    // The same image object still reads a well-formed file after the failed reads.
    EXPECT_TRUE (image.read (folder.write ("image.hex", record (0, 0, { 1 }) + endRecord)).wasOk());
    // A missing file has its own error, apart from the record errors.
    EXPECT_EQ (image.read (folder.getFolder().getChildFile ("absent.hex")).getErrorMessage(), juce::String ("cannot open the file"));
}
