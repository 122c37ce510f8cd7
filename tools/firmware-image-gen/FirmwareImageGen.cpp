// Writes the stand-in module firmware images: Intel HEX text, 16-byte data records from
// address 0 up, one extended segment address record where the addresses pass 64 KiB, CR LF
// after every line and the end record last. The data start with the readable marker
// "TULO-FIRMWARE type=<code> firmware=<n>" that the board tool stand-in reads back; the rest
// is filler that differs from image to image. Each image is made exactly as long as the
// maker's image it stands in for, so that sizes can be checked the same way.
//
// Usage: firmware-image-gen OUTPUT_FOLDER

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{

struct Image
{
    const char* fileName;
    const char* code;
    int firmware;       // the version the marker names
    long size;          // bytes of HEX text
};

// The tazza images of versions 3 and 5 are one image: it says it is version 5.
const Image images[] = {
    { "BD_3.hex", "BD", 3, 211908 }, { "BD_5.hex", "BD", 5, 232203 }, { "BD_6.hex", "BD", 6, 298234 }, { "BD_7.hex", "BD", 7, 299965 },
    { "SN_3.hex", "SN", 3, 203763 }, { "SN_5.hex", "SN", 5, 250158 }, { "SN_6.hex", "SN", 6, 315559 }, { "SN_7.hex", "SN", 7, 317650 },
    { "HH_3.hex", "HH", 3, 213814 }, { "HH_5.hex", "HH", 5, 258393 }, { "HH_6.hex", "HH", 6, 259219 }, { "HH_7.hex", "HH", 7, 326605 },
    { "CP_3.hex", "CP", 3, 245539 }, { "CP_5.hex", "CP", 5, 267708 }, { "CP_6.hex", "CP", 6, 266374 }, { "CP_7.hex", "CP", 7, 266554 },
    { "TZ_3_5.hex", "TZ", 5, 243363 }, { "TZ_6.hex", "TZ", 6, 242029 }, { "TZ_7.hex", "TZ", 7, 242389 },
};

constexpr long fullLine = 45;          // ":10AAAA00" + 32 digits + checksum + CR LF
constexpr long segmentLine = 17;       // ":020000021000EC" CR LF
constexpr long endLine = 13;           // ":00000001FF" CR LF
constexpr long shortLineBase = 13;     // plus two digits per data byte

// Splits an image of the given text size into full records and a few short ones at the end.
bool layoutFor (long size, long& fullRecords, std::vector<int>& shortRecords)
{
    const long rest = size - segmentLine - endLine;

    for (int shortCount = 0; shortCount <= 6; ++shortCount)
    {
        for (long full = rest / fullLine; full > rest / fullLine - 6 && full > 0; --full)
        {
            const long remainder = rest - full * fullLine - shortLineBase * shortCount;

            if (remainder < 0 || remainder % 2 != 0)
                continue;

            const long bytes = remainder / 2;

            if (bytes < shortCount || bytes > 15L * shortCount || (shortCount == 0 && bytes != 0))
                continue;

            if (full * 16 <= 0x10000)
                return false;

            fullRecords = full;
            shortRecords.clear();

            for (int i = 0; i < shortCount; ++i)
            {
                const long share = bytes / shortCount + (i < bytes % shortCount ? 1 : 0);
                shortRecords.push_back ((int) share);
            }

            return true;
        }
    }

    return false;
}

std::string record (int type, unsigned address, const std::vector<uint8_t>& data)
{
    char text[16];
    std::string line = ":";
    unsigned sum = (unsigned) data.size() + (address >> 8) + (address & 0xff) + (unsigned) type;

    std::snprintf (text, sizeof (text), "%02X%04X%02X", (unsigned) data.size(), address & 0xffff, (unsigned) type);
    line += text;

    for (auto byte : data)
    {
        std::snprintf (text, sizeof (text), "%02X", byte);
        line += text;
        sum += byte;
    }

    std::snprintf (text, sizeof (text), "%02X", (0x100 - (sum & 0xff)) & 0xff);
    return line + text + "\r\n";
}

bool writeImage (const std::string& folder, const Image& image)
{
    long fullRecords = 0;
    std::vector<int> shortRecords;

    if (! layoutFor (image.size, fullRecords, shortRecords))
    {
        std::cerr << "firmware-image-gen: no layout for " << image.fileName << "\n";
        return false;
    }

    long dataSize = fullRecords * 16;
    for (auto n : shortRecords)
        dataSize += n;

    std::vector<uint8_t> data ((size_t) dataSize);
    const std::string marker = std::string ("TULO-FIRMWARE type=") + image.code + " firmware=" + std::to_string (image.firmware);

    uint32_t seed = 2166136261u;
    for (char c : marker)
        seed = (seed ^ (uint8_t) c) * 16777619u;

    for (auto& byte : data)
    {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        byte = (uint8_t) (seed & 0x7f); // never the marker's first letter run by accident
    }

    for (size_t i = 0; i < marker.size(); ++i)
        data[i] = (uint8_t) marker[i];
    data[marker.size()] = 0;

    std::string text;
    text.reserve ((size_t) image.size);
    long offset = 0;

    auto emit = [&] (int count)
    {
        if (offset == 0x10000)
            text += record (2, 0, { 0x10, 0x00 });

        text += record (0, (unsigned) (offset & 0xffff), std::vector<uint8_t> (data.begin() + offset, data.begin() + offset + count));
        offset += count;
    };

    for (long i = 0; i < fullRecords; ++i)
        emit (16);

    for (auto n : shortRecords)
        emit (n);

    text += record (1, 0, {});

    if ((long) text.size() != image.size)
    {
        std::cerr << "firmware-image-gen: " << image.fileName << " came out " << text.size() << " bytes\n";
        return false;
    }

    std::ofstream out (folder + "/" + image.fileName, std::ios::binary | std::ios::trunc);
    out << text;
    return (bool) out;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: firmware-image-gen OUTPUT_FOLDER\n";
        return 2;
    }

    for (const auto& image : images)
        if (! writeImage (argv[1], image))
            return 1;

    return 0;
}
