#include "app/DevicesFile.h"
#include "connection/FileLock.h"
#include "connection/TextDecoder.h"
#include "connection/TuloModel.h"
#include "connection/WholeFile.h"

#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace tulo
{

namespace
{
/** The file is read whole; anything larger is not a table of boards. */
constexpr size_t maxDevicesFileSize = 64 * 1024 * 1024;

/** Calls back with each line of a devices file's bytes: any of LF, CR LF and a lone CR ends one. */
template <typename Callback>
void forEachLine (const char* bytes, size_t size, Callback&& callback)
{
    for (size_t start = 0; start < size;)
    {
        size_t end = start;

        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;

        callback (bytes + start, end - start);
        start = end + (end + 1 < size && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
    }
}

/** Where the ":" of a "serial:type" line is: a line with exactly one is an entry. */
std::optional<size_t> entryColon (const char* line, size_t length)
{
    const auto* colon = static_cast<const char*> (std::memchr (line, ':', length));

    if (colon == nullptr || std::memchr (colon + 1, ':', length - (size_t) (colon - line) - 1) != nullptr)
        return std::nullopt;

    return (size_t) (colon - line);
}

void takeEntry (DevicesFile::Devices& devices, const char* line, size_t length, size_t colon)
{
    devices[TextDecoder::decode (line, colon)] = TextDecoder::decode (line + colon + 1, length - colon - 1);
}
} // namespace

DevicesFile::Devices DevicesFile::parse (const char* bytes, size_t size)
{
    Devices devices;

    forEachLine (bytes, size, [&devices] (const char* line, size_t length)
    {
        if (const auto colon = entryColon (line, length))
            takeEntry (devices, line, length, *colon);
    });

    return devices;
}

DevicesFile::Devices DevicesFile::parse (const juce::String& text)
{
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result DevicesFile::read (const juce::File& file, Devices& devices)
{
    juce::MemoryBlock bytes;
    const auto read = WholeFile::read (file, maxDevicesFileSize, bytes, WholeFile::Links::refuse);

    if (read.wasOk())
        devices = parse (static_cast<const char*> (bytes.getData()), bytes.getSize());

    return read;
}

bool DevicesFile::canStore (const juce::String& serial)
{
    if (serial.isEmpty() || serial.contains (":"))
        return false;

    // No control of any kind (line ends among them): a terminal showing the file would act on it.
    for (auto p = serial.getCharPointer(); ! p.isEmpty(); ++p)
        if (TextDecoder::isControl (*p))
            return false;

    // Its bytes must also read back as the same text (a lone surrogate would not).
    return TextDecoder::decode (serial.toRawUTF8(), serial.getNumBytesAsUTF8()) == serial;
}

juce::String DevicesFile::format (const Devices& devices)
{
    juce::StringArray lines;

    for (const auto& [serial, type] : devices)
        lines.add (serial + ":" + type);

    return lines.joinIntoString ("\r\n");
}

juce::Result DevicesFile::merge (const juce::File& file, Devices& devices, juce::String* groupNotice)
{
    const FileLock lock (file.getSiblingFile ("devices.lock"));

    if (! lock.isLocked())
        return lock.getResult();

    WholeFile::removeOldTemporaries (file);

    // The file's lines stay as they are, in their order: other versions' entries (a drum type
    // that this one does not know) and lines that are no entry (the user's) included. Only an
    // entry without a type goes, which tells nothing: the first real type takes its place.
    std::vector<std::string> lines;
    Devices onDisk;
    struct stat standing {};

    // Whatever stands at the path, a link that leads nowhere included: a link is the user's
    // doing (the table kept elsewhere), and is neither followed nor replaced.
    if (::lstat (file.getFullPathName().toRawUTF8(), &standing) == 0)
    {
        juce::MemoryBlock bytes;

        // A file that cannot be read whole is not overwritten with a part of it.
        if (const auto read = WholeFile::read (file, maxDevicesFileSize, bytes, WholeFile::Links::refuse); read.failed())
            return read;

        forEachLine (static_cast<const char*> (bytes.getData()), bytes.getSize(), [&] (const char* line, size_t length)
        {
            const auto colon = entryColon (line, length);

            if (length == 0 || (colon && *colon + 1 == length))
                return;

            if (colon)
                takeEntry (onDisk, line, length, *colon);

            lines.emplace_back (line, length);
        });
    }

    Devices added;

    for (const auto& [serial, type] : devices)
        if (onDisk.count (serial) == 0 && TuloModel::isTypeName (type) && canStore (serial))
            added[serial] = type;

    if (! added.empty())
        lines.push_back (format (added).toStdString());

    std::string text;

    for (const auto& line : lines)
        text.append (text.empty() ? "" : "\r\n").append (line);

    onDisk.merge (added);

    for (const auto& [serial, type] : onDisk)
        devices[serial] = type;

    // The rewrite for a board that is known already changes nothing, and writes nothing.
    return WholeFile::replace (file, text.data(), text.size(), 0644, 0, groupNotice);
}

} // namespace tulo
