#include "firmware/FirmwareLibrary.h"
#include "connection/WholeFile.h"
#include "connection/TuloModel.h"

#include <FirmwareData.h>

#include <stdexcept>

namespace tulo
{

namespace
{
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
}

void FirmwareLibrary::useEmbeddedFirmwares()
{
    versions.insert ({ 3, 5, 6, 7 });
}

int FirmwareLibrary::getLatestVersion() const
{
    return versions.empty() ? 0 : *versions.rbegin();
}

bool FirmwareLibrary::isUpgradeAvailable (int firmwareVersion) const
{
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

    for (const auto& image : embeddedImages)
        if (code.equalsIgnoreCase (image.code) && spec.version == image.version)
            return { image.data, (size_t) image.size };

    throw std::runtime_error (("Binary Data firmware not found " + spec.type).toStdString());
}

juce::File FirmwareLibrary::getFirmwareFile (const FirmwareSpec& spec) const
{
    throwUnlessVersions();

    if (versions.count (spec.version) == 0)
        throw std::runtime_error (("Version not found. " + juce::String (spec.version)).toStdString());

    const auto image = getEmbeddedFirmware (spec);
    const auto file = juce::File::createTempFile (".hex");

    // A cut image must never be flashed (on a full disk, say).
    if (const auto written = WholeFile::replace (file, image.data, image.size); written.failed())
    {
        file.deleteFile();
        throw std::runtime_error (("Firmware image not written whole: " + written.getErrorMessage()).toStdString());
    }

    return file;
}

juce::File FirmwareLibrary::getLatestFirmwareFile (const juce::String& typeCode) const
{
    throwUnlessVersions();
    return getFirmwareFile ({ typeCode, getLatestVersion() });
}

} // namespace tulo
