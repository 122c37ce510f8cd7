// The bytes of "devices.dat", the known boards, as the application model reads and rewrites
// them: a rewrite keeps every entry that has a type and adds its own, unless its serial cannot
// stand in an entry, when it adds nothing; rewriting what it wrote changes nothing.
//
// Input: the file's bytes; or the added entry's serial, a NUL byte, then the file's bytes.
#include "FuzzFolder.h"

#include "app/DevicesFile.h"
#include "connection/TextDecoder.h"
#include "connection/WholeFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// As a std::string: JUCE compares two empty memory blocks through memcmp with null pointers.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        std::abort();

    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}

/** The file's bytes rewritten with the table merged in. */
std::string rewrite (const juce::File& file, const char* bytes, size_t size, tulo::DevicesFile::Devices& table)
{
    // Each input starts from a file of its own bytes, not from what the one before left.
    if (! file.deleteFile() || ! tulo::WholeFile::replace (file, bytes, size) || ! tulo::DevicesFile::merge (file, table))
        std::abort();

    return bytesOf (file);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* input = reinterpret_cast<const char*> (data);
    const auto* nul = static_cast<const char*> (std::memchr (input, 0, size));
    const auto serial = nul != nullptr ? tulo::TextDecoder::decode (input, (size_t) (nul - input)) : juce::String ("fuzz");
    const auto* bytes = nul != nullptr ? nul + 1 : input;
    const auto length = size - (size_t) (bytes - input);

    const auto file = tulo::fuzzFolder().getChildFile ("devices.dat");
    const auto read = tulo::DevicesFile::parse (bytes, length);

    tulo::DevicesFile::Devices table { { serial, "kick" } };
    const auto rewritten = rewrite (file, bytes, length, table);
    const auto reread = tulo::DevicesFile::parse (rewritten.data(), rewritten.size());

    for (const auto& [s, type] : read)
        if (type.isNotEmpty() && (reread.count (s) == 0 || reread.at (s) != type))
            std::abort();

    if (tulo::DevicesFile::canStore (serial))
    {
        if (reread.count (serial) == 0 || table != reread)
            std::abort();
    }
    else
    {
        // Nothing is added for it: the same bytes as a rewrite with nothing to add.
        tulo::DevicesFile::Devices none;

        if (rewrite (file, bytes, length, none) != rewritten)
            std::abort();
    }

    // A second rewrite with the same entry leaves the same bytes.
    if (! tulo::DevicesFile::merge (file, table) || bytesOf (file) != rewritten)
        std::abort();

    return 0;
}
