#pragma once

#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareSpec.h"

#include <set>

namespace tulo
{

/** The module firmware the program can flash: Intel HEX images embedded in the program, one
    per drum type and firmware version, written out to temporary ".hex" files for the board
    tool.

    Errors are thrown as std::runtime_error: "No firmwares available", "Version not found. ",
    "Unknown model type. ", "Binary Data firmware not found ".
*/
class FirmwareLibrary
{
public:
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

    /** A new temporary ".hex" file holding the image. */
    juce::File getFirmwareFile (const FirmwareSpec& spec) const;

    /** The file of the newest registered version for a drum type code. */
    juce::File getLatestFirmwareFile (const juce::String& typeCode) const;

    /** For a module (anything with getTypeCode(), which throws when the type is not known). */
    template <typename Module>
    juce::File getLatestFirmwareFile (const Module& module) const
    {
        throwUnlessVersions();
        return getLatestFirmwareFile (module.getTypeCode());
    }

    const std::set<int>& getVersions() const noexcept { return versions; }

private:
    std::set<int> versions;

    void throwUnlessVersions() const;
};

} // namespace tulo
