#include "BoardListing.h"
#include "TextFile.h"

#include <cerrno>
#include <csignal>
#include <limits>

namespace tulo
{

namespace
{
    const char* const listedKeys[] = { "tag", "location", "model", "description", "serial", "capabilities", "interfaces" };

    // A sysfs attribute is at most a page; /proc/<pid>/stat is shorter.
    constexpr int pageSize = 4096;

    juce::String readSysfsValue (const juce::File& device, const char* name)
    {
        juce::String text;
        return TextFile::read (device.getChildFile (name), pageSize, text) ? text.trim() : juce::String();
    }

    // A simulator ended by SIGKILL leaves its board file behind, with a pseudo-terminal that
    // the kernel soon gives to another module. One that ended but is not yet reaped by its
    // parent is a zombie (state Z in /proc/<pid>/stat: "pid (name) state ...").
    bool simulatorRuns (const juce::var& board)
    {
        const auto& module = board["module"];

        if (! module.hasProperty ("pid"))
            return true;

        const auto pid = (juce::int64) module["pid"];

        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || (::kill ((pid_t) pid, 0) != 0 && errno != EPERM))
            return false;

        juce::String stat;
        return ! TextFile::read (juce::File ("/proc/" + juce::String (pid) + "/stat"), pageSize, stat)
            || ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
    }

    // The board model from the USB device release number that the Teensy cores report.
    juce::String modelForRelease (const juce::String& bcdDevice)
    {
        switch (bcdDevice.getHexValue32())
        {
            case 0x0273: return "Teensy LC";
            case 0x0274: return "Teensy 3.0";
            case 0x0275: return "Teensy 3.2";
            case 0x0276: return "Teensy 3.5";
            case 0x0277: return "Teensy 3.6";
            case 0x0279: return "Teensy 4.0";
            case 0x0280: return "Teensy 4.1";
            default:     return "Teensy";
        }
    }

    // The tty of a running board sits below one of its interface folders ("1-2:1.0/tty/ttyACM0").
    juce::String findTty (const juce::File& device, const juce::File& devices)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (device, false, device.getFileName() + ":*", juce::File::findDirectories))
            for (const auto& tty : juce::RangedDirectoryIterator (entry.getFile().getChildFile ("tty"), false, "*", juce::File::findDirectories))
                return devices.getChildFile (tty.getFile().getFileName()).getFullPathName();

        return {};
    }

    juce::var makeBoard (const juce::String& tag, const juce::String& location, const juce::String& model,
                         const juce::String& description, const juce::String& serial,
                         const juce::StringArray& capabilities, const juce::String& interfaceName, const juce::String& path)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("tag", tag);
        object->setProperty ("location", location);
        object->setProperty ("model", model);
        object->setProperty ("description", description);
        object->setProperty ("serial", serial);
        object->setProperty ("capabilities", juce::var (capabilities));
        object->setProperty ("interfaces", juce::Array<juce::var> { juce::var (juce::Array<juce::var> { interfaceName, path }) });
        return juce::var (object);
    }
}

juce::var BoardListing::readBoardFile (const juce::File& file)
{
    juce::String text;
    juce::var parsed;

    if (! TextFile::read (file, maxBoardFileSize, text) || juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return {};

    return parsed;
}

juce::var BoardListing::listedPart (const juce::var& board)
{
    auto* object = new juce::DynamicObject();

    for (auto* key : listedKeys)
        if (board.hasProperty (key))
            object->setProperty (key, board[key]);

    return juce::var (object);
}

juce::Array<juce::var> BoardListing::fromRack (const juce::File& rack)
{
    juce::Array<juce::File> files;

    for (const auto& entry : juce::RangedDirectoryIterator (rack, false, "*.json", juce::File::findFiles))
        if (! entry.getFile().getFileName().startsWithChar ('.'))
            files.add (entry.getFile());

    std::sort (files.begin(), files.end());

    juce::Array<juce::var> boards;

    for (const auto& file : files)
    {
        const auto board = readBoardFile (file);

        if (board.isObject() && simulatorRuns (board))
            boards.add (listedPart (board));
    }

    return boards;
}

juce::Array<juce::var> BoardListing::fromSysfs (const juce::File& root, const juce::File& deviceFolder)
{
    juce::Array<juce::File> devices;

    for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile ("bus/usb/devices"), false, "*", juce::File::findDirectories))
        devices.add (entry.getFile());

    std::sort (devices.begin(), devices.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    juce::Array<juce::var> boards;

    for (const auto& device : devices)
    {
        if (readSysfsValue (device, "idVendor") != "16c0")
            continue;

        const auto product = readSysfsValue (device, "idProduct");
        const auto serial = readSysfsValue (device, "serial");
        const auto location = "usb-" + device.getFileName();
        const auto model = modelForRelease (readSysfsValue (device, "bcdDevice"));
        const auto tag = (serial.isNotEmpty() ? serial : location) + "-Teensy";

        if (product == "0483")
            boards.add (makeBoard (tag, location, model, "USB Serial", serial,
                                   { "unique", "run", "rtc", "reboot", "serial" }, "Serial", findTty (device, deviceFolder)));
        else if (product == "0478")
            boards.add (makeBoard (tag, location, model, "Teensy Bootloader", serial,
                                   { "unique", "upload", "reset" }, "HalfKay", {}));
    }

    return boards;
}

bool BoardListing::findInterface (const juce::var& board, const juce::String& name, juce::String& path)
{
    if (auto* interfaces = board["interfaces"].getArray())
    {
        for (const auto& entry : *interfaces)
        {
            if (entry.isArray() && entry.size() >= 2 && entry[0].toString().equalsIgnoreCase (name))
            {
                path = entry[1].toString();
                return true;
            }
        }
    }

    return false;
}

juce::String BoardListing::toJson (const juce::Array<juce::var>& boards)
{
    return juce::JSON::toString (juce::var (boards), false);
}

} // namespace tulo
