// The board tool stand-in: the real tool's command lines and JSON, for the boards of a
// simulated rack (RACK_DIR) or, without one, the Teensy boards on this machine's USB bus.
//
//   tycmd list --verbose --output json
//   tycmd upload -B TAG FILE
//
// Environment: RACK_DIR (the simulated rack, see README.md), TYCMD_SYSFS_ROOT (in place of
// /sys, for tests), TYCMD_TIMEOUT_MS (the bound on each wait of an upload, 10000 by default).

#include "BoardListing.h"
#include "IntelHexImage.h"
#include "RackUpload.h"

#include <cstdio>
#include <cstdlib>

namespace
{

juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

int usage()
{
    std::fputs ("usage: tycmd list --verbose --output json\n       tycmd upload -B TAG FILE\n", stderr);
    return 2;
}

int list (const juce::StringArray& args)
{
    if (! args.contains ("--output") || args[args.indexOf ("--output") + 1] != "json")
        return usage();

    const auto rack = environment ("RACK_DIR");
    const auto sysfs = environment ("TYCMD_SYSFS_ROOT");

    const auto boards = rack.isNotEmpty() ? tulo::BoardListing::fromRack (juce::File (rack))
                                          : tulo::BoardListing::fromSysfs (juce::File (sysfs.isNotEmpty() ? sysfs : "/sys"));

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
    const auto parsed = file.existsAsFile() ? image.parse (file.loadFileAsString())
                                            : juce::Result::fail ("cannot open the file");

    if (parsed.failed())
    {
        std::printf ("I/O error: %s: %s\n", file.getFullPathName().toRawUTF8(), parsed.getErrorMessage().toRawUTF8());
        return 1;
    }

    const auto rack = environment ("RACK_DIR");

    if (rack.isEmpty())
    {
        std::printf ("Cannot reboot board '%s': this stand-in flashes simulated boards only (set RACK_DIR)\n", tag.toRawUTF8());
        return 1;
    }

    juce::String typeCode;
    int firmware = 0;

    if (! image.findMarker (typeCode, firmware))
    {
        std::printf ("I/O error: %s holds no firmware a simulated board can run\n", file.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto bound = environment ("TYCMD_TIMEOUT_MS").getIntValue();
    return tulo::RackUpload (juce::File (rack), tag, bound > 0 ? bound : 10000).run (typeCode, firmware);
}

} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args[0] == "list")
        return list (args);

    if (args[0] == "upload")
        return upload (args);

    return usage();
}
