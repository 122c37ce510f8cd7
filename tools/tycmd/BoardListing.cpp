#include "BoardListing.h"
#include "ProcessEntry.h"
#include "TeensyIdentity.h"
#include "TextFile.h"

#include "connection/WholeFile.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

namespace
{
    const char* const listedKeys[] = { "tag", "location", "model", "description", "serial", "capabilities", "interfaces" };

    // A sysfs attribute is at most a page.
    constexpr int pageSize = 4096;

    juce::String readSysfsValue (const juce::File& device, const char* name)
    {
        juce::String text;
        return TextFile::read (device.getChildFile (name), pageSize, text) ? text.trim() : juce::String();
    }

    // The simulator's program; its name fits in the 15 bytes that the kernel keeps of one.
    constexpr char simulatorName[] = "module-sim";
    static_assert (sizeof (simulatorName) - 1 <= 15);

    // A simulator writes its board file after it starts, but a file's time comes from the
    // kernel's coarse clock, up to a tick behind the one that stamps a start.
    constexpr juce::int64 writeSlackMs = 1000;

    // When a listing looks, by two clocks: this process's, by which it is shown file times (a
    // clock shifted for the tool, as libfaketime shifts it in the program's own tests, shifts
    // file times alike), and the time since boot, by which process starts are counted.
    struct Moment
    {
        juce::int64 now;
        std::optional<juce::int64> uptime;
    };

    std::optional<juce::int64> modificationTime (const juce::File& file)
    {
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return {};

        return (juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000;
    }

    // Where /proc cannot be read at all (not mounted), the process id is all there is to go by.
    bool procCanBeRead()
    {
        return ProcessEntry::read (::getpid()).has_value();
    }

    // A simulator ended by SIGKILL leaves its board file behind, with a pseudo-terminal that
    // the kernel soon gives to another module, and its process id, which the kernel gives to
    // another program once ids wrap. So the file counts only while its id names a simulator
    // that still runs (no zombie: ended, not yet reaped by its parent) and that started before
    // the file was written: it is older than the file (unless the uptime is unknown). An entry
    // that /proc does not show is a process that has gone, or another user's that /proc hides
    // (hidepid): neither counts.
    bool simulatorRuns (const juce::var& board, const juce::File& file, const Moment& listing)
    {
        const auto& module = board["module"];

        if (! module.hasProperty ("pid"))
            return true;

        const auto& id = module["pid"];
        const auto pid = id.isInt() || id.isInt64() ? (juce::int64) id : juce::int64 { 0 };

        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
            return false;

        const auto process = ProcessEntry::read (pid);

        if (! process)
            return ! procCanBeRead() && (::kill ((pid_t) pid, 0) == 0 || errno == EPERM);

        // Taken after the file was read: a newer file in its place only makes it later.
        const auto written = modificationTime (file);

        if (process->ended || ! written)
            return false;

        // Started after the file was written: younger than the file.
        if (listing.uptime && *listing.uptime - process->getStartTime() + writeSlackMs < listing.now - *written)
            return false;

        return process->name == simulatorName || ProcessEntry::readExecutableName (pid) == simulatorName;
    }

    // A boot loader's report descriptor, in the folder of its HID device below an interface
    // ("1-2:1.0/0003:16C0:0478.0001/report_descriptor"). The kernel keeps at most 4096 bytes of one.
    std::optional<int> readBootLoaderUsage (const juce::File& device)
    {
        constexpr size_t maxDescriptorSize = 4096;

        for (const auto& entry : juce::RangedDirectoryIterator (device, false, device.getFileName() + ":*", juce::File::findDirectories))
        {
            for (const auto& hid : juce::RangedDirectoryIterator (entry.getFile(), false, "*", juce::File::findDirectories))
            {
                juce::MemoryBlock descriptor;

                if (WholeFile::read (hid.getFile().getChildFile ("report_descriptor"), maxDescriptorSize, descriptor).wasOk())
                    if (const auto usage = TeensyIdentity::findBootLoaderUsage (descriptor.getData(), descriptor.getSize()))
                        return usage;
            }
        }

        return std::nullopt;
    }

    // The tty of a running board sits below one of its interface folders ("1-2:1.0/tty/ttyACM0").
    juce::String findTty (const juce::File& device, const juce::File& devices)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (device, false, device.getFileName() + ":*", juce::File::findDirectories))
            for (const auto& tty : juce::RangedDirectoryIterator (entry.getFile().getChildFile ("tty"), false, "*", juce::File::findDirectories))
                return devices.getChildFile (tty.getFile().getFileName()).getFullPathName();

        return {};
    }

    // Tagged by its serial, which is the same in both modes; by its location when it has none.
    juce::var makeBoard (const juce::String& location, const juce::String& model, const juce::String& description,
                         const juce::String& serial, const juce::StringArray& capabilities,
                         const juce::String& interfaceName, const juce::String& path)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("tag", (serial.isNotEmpty() ? serial : location) + "-Teensy");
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
    const Moment listing { juce::Time::currentTimeMillis(), files.isEmpty() ? std::nullopt : ProcessEntry::readUptime() };

    for (const auto& file : files)
    {
        const auto board = readBoardFile (file);

        if (board.isObject() && simulatorRuns (board, file, listing))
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
        const auto location = "usb-" + device.getFileName();

        if (product == "0483")
        {
            const auto serial = readSysfsValue (device, "serial");
            boards.add (makeBoard (location, TeensyIdentity::modelFromRelease (readSysfsValue (device, "bcdDevice")), "USB Serial", serial,
                                   { "unique", "run", "rtc", "reboot", "serial" }, "Serial", findTty (device, deviceFolder)));
        }
        else if (product == "0478")
        {
            // The release number of a boot loader is its own; its HID usage tells the model.
            const auto usage = readBootLoaderUsage (device);
            const auto model = usage ? TeensyIdentity::modelFromUsage (*usage)
                                     : TeensyIdentity::modelFromRelease (readSysfsValue (device, "bcdDevice"));

            boards.add (makeBoard (location, model, "Teensy Bootloader", TeensyIdentity::serialFromBootLoader (readSysfsValue (device, "serial")),
                                   { "unique", "upload", "reset" }, "HalfKay", {}));
        }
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
