/*
 * Builds a sys and a dev tree under a temporary root and points TYCMD_SYSFS_ROOT and
 * TYCMD_DEV_ROOT at them while the object lives, setting RACK_DIR to an empty value. Each device
 * is a folder of attribute files (idVendor, idProduct, bcdDevice, an optional serial) plus one
 * interface folder, name:1.0, that the caller fills. A running Teensy gets a tty folder, and a
 * boot loader gets a HID folder holding a report descriptor. Every add goes through writeDevice,
 * which stages the folder and swaps it in. Calling showRunning or showBootLoader again on the same
 * name switches a device's state in place.
 */
#include "FakeSysfs.h"

#include <cstdio>
#include <fcntl.h>

namespace
{
void writeAttribute (const juce::File& device, const char* name, const juce::String& value)
{
    device.getChildFile (name).replaceWithText (value + "\n");
}

/** A HalfKay boot loader's report descriptor: its usage page and model usage, then one output
    report of 1088 bytes (a block of the image with its address).
*/
juce::MemoryBlock bootLoaderDescriptor (int usage)
{
    const juce::uint8 bytes[] = { 0x06, 0x9c, 0xff,        // Usage Page (0xFF9C)
                                  0x09, (juce::uint8) usage, // Usage (the model)
                                  0xa1, 0x01,              // Collection (Application)
                                  0x75, 0x08,              //   Report Size (8)
                                  0x15, 0x00,              //   Logical Minimum (0)
                                  0x26, 0xff, 0x00,        //   Logical Maximum (255)
                                  0x96, 0x40, 0x04,        //   Report Count (1088)
                                  0x09, 0x02,              //   Usage (2)
                                  0x91, 0x02,              //   Output (Data, Variable, Absolute)
                                  0xc0 };                  // End Collection
    return { bytes, sizeof (bytes) };
}
} // namespace

FakeSysfs::FakeSysfs()
    : root (juce::File::createTempFile ("sysfs")),
      sysfsRoot ("TYCMD_SYSFS_ROOT", root.getChildFile ("sys").getFullPathName()),
      devRoot ("TYCMD_DEV_ROOT", root.getChildFile ("dev").getFullPathName()),
      rack ("RACK_DIR", {})
{
    devices().createDirectory();
    getDevFolder().createDirectory();
}

FakeSysfs::~FakeSysfs()
{
    root.deleteRecursively();
}

// Numbers below 10000000 get a trailing zero: 1234 gives "12340", while 12345678 stays "12345678".
juce::String FakeSysfs::runningSerial (juce::uint32 number)
{
    return juce::String (number) + (number < 10000000 ? "0" : "");
}

void FakeSysfs::addDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                           const juce::String& serial) const
{
    writeDevice (name, vendor, product, release, serial, [] (const juce::File&) {});
}

void FakeSysfs::addRunningTeensy (const juce::String& name, juce::uint32 number, const juce::String& ttyName,
                                  const juce::String& ttyTarget) const
{
    showRunning (name, number, ttyName);

    // The dev entry is a symbolic link named ttyName pointing at ttyTarget, replacing any earlier
    // one, and is made only when a target is given.
    if (ttyTarget.isNotEmpty())
        juce::File (ttyTarget).createSymbolicLink (getDevFolder().getChildFile (ttyName), true);
}

void FakeSysfs::addBootLoaderTeensy (const juce::String& name, juce::uint32 number, int usage) const
{
    showBootLoader (name, number, usage);
}

void FakeSysfs::showBootLoader (const juce::String& name, juce::uint32 number, int usage) const
{
    // The boot loader's serial is the number in eight upper-case hex digits: 1234 gives
    // "000004D2".
    const auto serial = juce::String::toHexString ((juce::int64) number).paddedLeft ('0', 8).toUpperCase();

    writeDevice (name, "16c0", "0478", "0100", serial, [usage] (const juce::File& interface)
    {
        const auto hid = interface.getChildFile ("0003:16C0:0478.0001");
        const auto descriptor = bootLoaderDescriptor (usage);
        hid.createDirectory();
        hid.getChildFile ("report_descriptor").replaceWithData (descriptor.getData(), descriptor.getSize());
    });
}

void FakeSysfs::showRunning (const juce::String& name, juce::uint32 number, const juce::String& ttyName) const
{
    writeDevice (name, "16c0", "0483", "0275", runningSerial (number), [ttyName] (const juce::File& interface)
    {
        interface.getChildFile ("tty/" + ttyName).createDirectory();
    });
}

void FakeSysfs::writeDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                             const juce::String& serial, const std::function<void (const juce::File&)>& makeInterface) const
{
    // Made whole beside the bus, then swapped in at once: a listing meanwhile sees the device
    // as it was or as it is, never half of each.
    const auto staging = root.getChildFile ("staging").getChildFile (name);
    // Clears whatever an earlier write for the same name left in staging, so the new folder starts
    // empty.
    staging.deleteRecursively();
    staging.createDirectory();

    writeAttribute (staging, "idVendor", vendor);
    writeAttribute (staging, "idProduct", product);
    writeAttribute (staging, "bcdDevice", release);

    if (serial.isNotEmpty())
        writeAttribute (staging, "serial", serial);

    const auto interface = staging.getChildFile (name + ":1.0");
    interface.createDirectory();
    makeInterface (interface);

    const auto device = getDevice (name);

    // RENAME_EXCHANGE swaps the two folders in one step, so afterwards staging holds the old
    // version, which is then deleted.
    if (device.isDirectory())
    {
        ::renameat2 (AT_FDCWD, staging.getFullPathName().toRawUTF8(), AT_FDCWD, device.getFullPathName().toRawUTF8(), RENAME_EXCHANGE);
        staging.deleteRecursively();
    }
    else
    {
        // A device not there yet needs no swap, so a plain move brings it in.
        staging.moveFileTo (device);
    }
}
