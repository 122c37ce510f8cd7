#include "firmware/DeviceListRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// A small sysfs tree: two Teensy boards (one running, one in its boot loader) and a mouse.
class FakeSysfs
{
public:
    FakeSysfs()
    {
        addDevice ("1-2", "16c0", "0483", "0275", "1234567");
        devices().getChildFile ("1-2/1-2:1.0/tty/ttyACM3").createDirectory();
        devices().getChildFile ("1-2/1-2:1.2").createDirectory();
        addDevice ("1-3.1", "16c0", "0478", "0275", "7654321");
        addDevice ("2-1", "046d", "c077", "7200", "");
        setenv ("TYCMD_SYSFS_ROOT", root.getFullPathName().toRawUTF8(), 1);
        unsetenv ("RACK_DIR");
    }

    ~FakeSysfs()
    {
        unsetenv ("TYCMD_SYSFS_ROOT");
        root.deleteRecursively();
    }

private:
    juce::File root { juce::File::createTempFile ("sysfs") };

    juce::File devices() const { return root.getChildFile ("bus/usb/devices"); }

    void addDevice (const char* name, const char* vendor, const char* product, const char* release, const char* serial) const
    {
        const auto device = devices().getChildFile (name);
        device.createDirectory();
        device.getChildFile ("idVendor").replaceWithText (juce::String (vendor) + "\n");
        device.getChildFile ("idProduct").replaceWithText (juce::String (product) + "\n");
        device.getChildFile ("bcdDevice").replaceWithText (juce::String (release) + "\n");

        if (*serial != 0)
            device.getChildFile ("serial").replaceWithText (juce::String (serial) + "\n");
    }
};

} // namespace

TEST (SysfsListing, StandInListsTheTeensyBoardsOfTheBus)
{
    FakeSysfs sysfs;
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);

    const auto listing = runner.listDevices();

    ASSERT_TRUE (listing.finished);
    ASSERT_EQ (listing.devices.size(), 2u);

    const auto& running = listing.devices[0];
    EXPECT_EQ (running.tag, "1234567-Teensy");
    EXPECT_EQ (running.location, "usb-1-2");
    EXPECT_EQ (running.model, "Teensy 3.2");
    EXPECT_EQ (running.serial, "1234567");
    EXPECT_EQ (running.description, "USB Serial");
    EXPECT_EQ (running.getSerialPath(), "/dev/ttyACM3");

    const auto& loader = listing.devices[1];
    EXPECT_EQ (loader.location, "usb-1-3.1");
    EXPECT_EQ (loader.serial, "7654321");
    EXPECT_TRUE (loader.hasInterface ("HalfKay"));
    EXPECT_FALSE (loader.hasInterface ("Serial"));
}

TEST (SysfsListing, EmptyBusListsNoBoards)
{
    const auto root = juce::File::createTempFile ("sysfs");
    root.createDirectory();
    setenv ("TYCMD_SYSFS_ROOT", root.getFullPathName().toRawUTF8(), 1);
    unsetenv ("RACK_DIR");

    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto listing = runner.listDevices();

    EXPECT_TRUE (listing.finished);
    EXPECT_TRUE (listing.devices.empty());
    unsetenv ("TYCMD_SYSFS_ROOT");
    root.deleteRecursively();
}
