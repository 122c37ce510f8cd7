// The bytes of "devices.dat", the known boards, as the application model reads and rewrites
// them: a rewrite keeps every entry that has a type, adds its own, and rewriting what it wrote
// changes nothing.
#include "FuzzFolder.h"

#include "app/DevicesFile.h"
#include "connection/WholeFile.h"

#include <cstdlib>

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        std::abort();

    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = tulo::fuzzFolder().getChildFile ("devices.dat");
    const auto read = tulo::DevicesFile::parse (reinterpret_cast<const char*> (data), size);

    if (! tulo::WholeFile::replace (file, data, size))
        std::abort();

    tulo::DevicesFile::Devices table { { "fuzz", "kick" } };

    if (! tulo::DevicesFile::merge (file, table))
        std::abort();

    const auto rewritten = bytesOf (file);
    const auto reread = tulo::DevicesFile::parse (static_cast<const char*> (rewritten.getData()), rewritten.getSize());

    for (const auto& [serial, type] : read)
        if (type.isNotEmpty() && (reread.count (serial) == 0 || reread.at (serial) != type))
            std::abort();

    if (reread.count ("fuzz") == 0 || table != reread)
        std::abort();

    if (! tulo::DevicesFile::merge (file, table) || bytesOf (file) != rewritten)
        std::abort();

    return 0;
}
