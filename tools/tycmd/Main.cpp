// The board tool stand-in: the real tool's command lines and JSON, for the boards of a
// simulated rack (RACK_DIR) or, without one, the Teensy boards on this machine's USB bus,
// which it flashes with PJRC's teensy_loader_cli.
//
//   tycmd list --verbose --output json
//   tycmd upload -B TAG FILE
//
// Environment: RACK_DIR (the simulated rack, see README.md), TYCMD_SYSFS_ROOT and
// TYCMD_DEV_ROOT (in place of /sys and /dev, for tests), TYCMD_TIMEOUT_MS (the bound on each
// wait of an upload, 10000 by default), TYCMD_LOADER_TIMEOUT_MS (the bound on
// teensy_loader_cli, 25000 by default), TYCMD_FLASH_STAND_IN_IMAGES (1: on a fake bus, stand-in
// images are flashed rather than refused, for tests of the program with a fake loader).

#include "BoardListing.h"
#include "IntelHexImage.h"
#include "RackUpload.h"
#include "SysfsUpload.h"

#include "connection/TextDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Arguments and the environment are any bytes: juce::String writes past its buffer when
// handed bytes that are no UTF-8.
juce::String textOf (const char* bytes)
{
    return bytes != nullptr ? tulo::TextDecoder::decode (bytes, std::strlen (bytes)) : juce::String();
}

juce::String environment (const char* name)
{
    return textOf (std::getenv (name));
}

int usage()
{
    std::fputs ("usage: tycmd list --verbose --output json\n       tycmd upload -B TAG FILE\n", stderr);
    return 2;
}

juce::File folderFrom (const char* variable, const char* standard)
{
    const auto path = environment (variable);
    return juce::File (path.isNotEmpty() ? path : juce::String (standard));
}

tulo::SysfsUpload::Places systemPlaces()
{
    return { folderFrom ("TYCMD_SYSFS_ROOT", "/sys"), folderFrom ("TYCMD_DEV_ROOT", "/dev") };
}

int boundFrom (const char* variable, int standard)
{
    const auto bound = environment (variable).getIntValue();
    return bound > 0 ? bound : standard;
}

int list (const juce::StringArray& args)
{
    if (! args.contains ("--output") || args[args.indexOf ("--output") + 1] != "json")
        return usage();

    const auto rack = environment ("RACK_DIR");
    const auto places = systemPlaces();

    const auto boards = rack.isNotEmpty() ? tulo::BoardListing::fromRack (juce::File (rack))
                                          : tulo::BoardListing::fromSysfs (places.sysfs, places.devices);

    std::fputs ((tulo::BoardListing::toJson (boards) + "\n").toRawUTF8(), stdout);
    return 0;
}

int upload (const juce::StringArray& args)
{
    const auto tagIndex = args.indexOf ("-B");

    if (tagIndex < 0 || args.size() != 4 || tagIndex + 1 >= args.size() - 1)
        return usage();

    const auto tag = args[tagIndex + 1];
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (args[args.size() - 1]);

    tulo::IntelHexImage image;
    const auto parsed = image.read (file);

    if (parsed.failed())
    {
        std::printf ("I/O error: %s: %s\n", file.getFullPathName().toRawUTF8(), parsed.getErrorMessage().toRawUTF8());
        return 1;
    }

    const auto rack = environment ("RACK_DIR");
    const auto waitBound = boundFrom ("TYCMD_TIMEOUT_MS", 10000);
    juce::String typeCode;
    int firmware = 0;
    const auto standIn = image.findMarker (typeCode, firmware);

    if (rack.isEmpty())
    {
        // A stand-in image is no program for a real board: writing it would leave the module
        // without its drum firmware. The program's tests flash boards of a fake bus with the
        // images the program carries, which are stand-ins; never the boards of the real one.
        const auto standInsAllowed = environment ("TYCMD_SYSFS_ROOT").isNotEmpty() && environment ("TYCMD_FLASH_STAND_IN_IMAGES") == "1";

        if (standIn && ! standInsAllowed)
        {
            std::printf ("Cannot reboot board '%s': %s is a stand-in image for simulated boards, not firmware for a real module\n",
                         tag.toRawUTF8(), file.getFullPathName().toRawUTF8());
            return 1;
        }

        return tulo::SysfsUpload (systemPlaces(), tag, waitBound, boundFrom ("TYCMD_LOADER_TIMEOUT_MS", 25000)).run (file);
    }

    if (! standIn)
    {
        std::printf ("I/O error: %s holds no firmware a simulated board can run\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    return tulo::RackUpload (juce::File (rack), tag, waitBound).run (typeCode, firmware);
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (textOf (argv[i]));

    if (args[0] == "list")
        return list (args);

    if (args[0] == "upload")
        return upload (args);

    return usage();
}
