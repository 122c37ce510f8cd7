/*
 * Hands out the embedded firmware images and writes them into temporary ".hex" files that the
 * library keeps locked. getFirmwareFile checks the registered versions and finds the image by type
 * code and version in a fixed table. It then locks a file under a fresh random name, marks it for
 * removal and writes the image whole. The lock stays in files until removeFirmwareFile or the
 * library's end drops it. removeFilesLeftBehind takes each matching file's lock without waiting.
 */
#include "firmware/FirmwareLibrary.h"
#include "connection/WholeFile.h"
#include "connection/TuloModel.h"

#include <FirmwareData.h>

#include <stdexcept>
#include <sys/random.h>
#include <unistd.h>

namespace tulo
{

namespace
{
    // data refers to the pointer in FirmwareData itself, so its value is read when an image is
    // looked up, not copied when this table is built.
    struct EmbeddedImage
    {
        const char* code;
        int version;
        const char* const& data;
        int size;
    };

    // The tazza images of versions 3 and 5 are one image.
    const EmbeddedImage embeddedImages[] = {
        { "BD", 3, FirmwareData::BD_3_hex, FirmwareData::BD_3_hexSize },
        { "BD", 5, FirmwareData::BD_5_hex, FirmwareData::BD_5_hexSize },
        { "BD", 6, FirmwareData::BD_6_hex, FirmwareData::BD_6_hexSize },
        { "BD", 7, FirmwareData::BD_7_hex, FirmwareData::BD_7_hexSize },
        { "SN", 3, FirmwareData::SN_3_hex, FirmwareData::SN_3_hexSize },
        { "SN", 5, FirmwareData::SN_5_hex, FirmwareData::SN_5_hexSize },
        { "SN", 6, FirmwareData::SN_6_hex, FirmwareData::SN_6_hexSize },
        { "SN", 7, FirmwareData::SN_7_hex, FirmwareData::SN_7_hexSize },
        { "HH", 3, FirmwareData::HH_3_hex, FirmwareData::HH_3_hexSize },
        { "HH", 5, FirmwareData::HH_5_hex, FirmwareData::HH_5_hexSize },
        { "HH", 6, FirmwareData::HH_6_hex, FirmwareData::HH_6_hexSize },
        { "HH", 7, FirmwareData::HH_7_hex, FirmwareData::HH_7_hexSize },
        { "CP", 3, FirmwareData::CP_3_hex, FirmwareData::CP_3_hexSize },
        { "CP", 5, FirmwareData::CP_5_hex, FirmwareData::CP_5_hexSize },
        { "CP", 6, FirmwareData::CP_6_hex, FirmwareData::CP_6_hexSize },
        { "CP", 7, FirmwareData::CP_7_hex, FirmwareData::CP_7_hexSize },
        { "TZ", 3, FirmwareData::TZ_3_5_hex, FirmwareData::TZ_3_5_hexSize },
        { "TZ", 5, FirmwareData::TZ_3_5_hex, FirmwareData::TZ_3_5_hexSize },
        { "TZ", 6, FirmwareData::TZ_6_hex, FirmwareData::TZ_6_hexSize },
        { "TZ", 7, FirmwareData::TZ_7_hex, FirmwareData::TZ_7_hexSize },
    };

    // From the kernel, not a generator seeded in this process: instances started at the same
    // moment, and a forked copy, draw names of their own.
    juce::String randomHex()
    {
        juce::uint64 value = 0;

        // If getrandom fails or fills fewer than eight bytes, a JUCE random number mixed with the
        // process id is used instead.
        if (::getrandom (&value, sizeof (value), 0) != (ssize_t) sizeof (value))
            value = (juce::uint64) juce::Random().nextInt64() ^ (juce::uint64) ::getpid();

        // Padded so that every name has 16 digits: 0xabc gives thirteen zeros, then "abc".
        return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16);
    }
}

void FirmwareLibrary::useEmbeddedFirmwares()
{
    versions.insert ({ 3, 5, 6, 7 });
}

int FirmwareLibrary::getLatestVersion() const
{
    // The set is ordered, so its last element is the largest: {3, 5, 6, 7} gives 7.
    return versions.empty() ? 0 : *versions.rbegin();
}

bool FirmwareLibrary::isUpgradeAvailable (int firmwareVersion) const
{
    // With {3, 5, 6, 7} registered, firmware 5 gets true and firmware 7 gets false; with none
    // registered, the answer is always false.
    return ! versions.empty() && firmwareVersion < getLatestVersion();
}

void FirmwareLibrary::throwUnlessVersions() const
{
    if (versions.empty())
        throw std::runtime_error ("No firmwares available");
}

FirmwareImage FirmwareLibrary::getEmbeddedFirmware (const FirmwareSpec& spec) const
{
    const auto code = TuloModel::typeCodeFor (spec.type);

    // The code is matched in any letter case and the version exactly, so a request for version 4
    // finds no row and throws.
    for (const auto& image : embeddedImages)
        if (code.equalsIgnoreCase (image.code) && spec.version == image.version)
            return { image.data, (size_t) image.size };

    throw std::runtime_error (("Binary Data firmware not found " + spec.type).toStdString());
}

juce::File FirmwareLibrary::getFirmwareFile (const FirmwareSpec& spec)
{
    throwUnlessVersions();

    if (versions.count (spec.version) == 0)
        throw std::runtime_error (("Version not found. " + juce::String (spec.version)).toStdString());

    // The image is looked up before any file is made, so a type without an image leaves nothing in
    // the temporary folder.
    const auto image = getEmbeddedFirmware (spec);
    const auto notWritten = [] (const juce::Result& result)
    {
        return std::runtime_error (("Firmware image not written whole: " + result.getErrorMessage()).toStdString());
    };

    for (int attempt = 1;; ++attempt)
    {
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileNamePrefix + randomHex() + ".hex");

        // Held from before its first byte, so that no start of another instance takes it for
        // one left behind; one that such a start removed before it was held is made anew, and
        // so is a name that is taken.
        auto held = std::make_unique<FileLock> (file, FileLock::defaultWaitMs, FileLock::Opening::newOnly);
        // There are four attempts in all: only the first three retry a taken or vanished name with
        // a new random one.
        const auto again = attempt < 4;

        if (! held->isLocked())
        {
            // A refused lock on a file that exists means the name is taken; any other refusal
            // throws at once.
            if (again && file.exists())
                continue;

            throw notWritten (held->getResult());
        }

        // The file is marked before any byte is written, so a throw below, which destroys held,
        // does not keep a partial file.
        held->removeWhenReleased();

        if (! held->isStillNamed())
        {
            if (again)
                continue;

            throw notWritten (juce::Result::fail ("cannot keep " + file.getFullPathName() + ": it was removed while it was made"));
        }

        // A cut image must never be flashed (on a full disk, say).
        if (const auto written = WholeFile::writeInto (held->getDescriptor(), file, image.data, image.size, 0644); written.failed())
            throw notWritten (written);

        // Keyed by full path, the same key removeFirmwareFile erases; erasing it destroys the
        // lock.
        files[file.getFullPathName()] = std::move (held);
        return file;
    }
}

juce::File FirmwareLibrary::getLatestFirmwareFile (const juce::String& typeCode)
{
    throwUnlessVersions();
    return getFirmwareFile ({ typeCode, getLatestVersion() });
}

void FirmwareLibrary::removeFirmwareFile (const juce::File& file)
{
    // A path this library did not write is not in the map, and nothing happens.
    files.erase (file.getFullPathName());
}

void FirmwareLibrary::removeFilesLeftBehind()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    // Only the temporary folder itself is searched, not its subfolders.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (fileNamePrefix) + "*.hex", juce::File::findFiles))
    {
        // Taken only when nobody holds it: its program ended without removing it.
        FileLock left (entry.getFile(), 0, FileLock::Opening::existingOnly);
        left.removeWhenReleased();
    }
}

} // namespace tulo
