#pragma once

#include "connection/FileLock.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareSpec.h"

#include <map>
#include <memory>
#include <set>

namespace tulo
{

/** The module firmware the program can flash: Intel HEX images embedded in the program, one
    per drum type and firmware version, written out to temporary ".hex" files for the board
    tool.

    The files are the library's own: each goes when it has served (removeFirmwareFile), or at
    the latest with the library, however the upload ended. While a file exists the library
    holds an advisory lock on it, which the kernel gives up when the program dies however it
    ends: removeFilesLeftBehind, at the next start, removes the files that nobody holds, and
    never one that another instance is flashing.

    Errors are thrown as std::runtime_error: "No firmwares available", "Version not found. ",
    "Unknown model type. ", "Binary Data firmware not found ".
*/
class FirmwareLibrary
{
public:
    /** How the files are named in the temporary folder: this, random hex digits, ".hex". */
    static constexpr const char* fileNamePrefix = "tulo-firmware-";

    FirmwareLibrary() = default;

    /** Registers the versions the embedded images cover: 3, 5, 6 and 7. */
    void useEmbeddedFirmwares();

    /** The largest registered version, 0 when none is registered. */
    int getLatestVersion() const;

    /** Whether a newer version than the given one is registered. */
    bool isUpgradeAvailable (int firmwareVersion) const;

    /** For a module (anything with getFirmware()). */
    template <typename Module>
    bool isUpgradeAvailable (const Module& module) const  { return isUpgradeAvailable (module.getFirmware()); }

    /** The embedded image of a type and version. */
    FirmwareImage getEmbeddedFirmware (const FirmwareSpec& spec) const;

    /** A new temporary ".hex" file holding the image, written whole. */
    juce::File getFirmwareFile (const FirmwareSpec& spec);

    /** The file of the newest registered version for a drum type code. */
    juce::File getLatestFirmwareFile (const juce::String& typeCode);

    /** For a module (anything with getTypeCode(), which throws when the type is not known). */
    template <typename Module>
    juce::File getLatestFirmwareFile (const Module& module)
    {
        throwUnlessVersions();
        return getLatestFirmwareFile (module.getTypeCode());
    }

    /** Removes a file that getFirmwareFile wrote, once it has served; nothing for another. */
    void removeFirmwareFile (const juce::File& file);

    /** Removes the files that programs which ended without removing them left in the
        temporary folder: those that no program holds.
    */
    static void removeFilesLeftBehind();

    const std::set<int>& getVersions() const noexcept { return versions; }

private:
    std::set<int> versions;

    // The files written and not yet removed, by path, each held while it exists.
    std::map<juce::String, std::unique_ptr<FileLock>> files;

    void throwUnlessVersions() const;
};

} // namespace tulo
