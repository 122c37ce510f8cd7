#include "FakeSysfs.h"
#include "firmware/DeviceListRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Two Teensy boards (one running, one in its boot loader) and a mouse.
struct BusWithTwoBoards : public FakeSysfs
{
    BusWithTwoBoards()
    {
        addRunningTeensy ("1-2", "1234567", "ttyACM3");
        getDevice ("1-2/1-2:1.2").createDirectory();
        addDevice ("1-3.1", "16c0", "0478", "0275", "7654321");
        addDevice ("2-1", "046d", "c077", "7200", {});
    }
};

} // namespace

TEST (SysfsListing, StandInListsTheTeensyBoardsOfTheBus)
{
    BusWithTwoBoards sysfs;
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
    EXPECT_EQ (running.getSerialPath(), sysfs.getDevFolder().getChildFile ("ttyACM3").getFullPathName());

    const auto& loader = listing.devices[1];
    EXPECT_EQ (loader.location, "usb-1-3.1");
    EXPECT_EQ (loader.serial, "7654321");
    EXPECT_TRUE (loader.hasInterface ("HalfKay"));
    EXPECT_FALSE (loader.hasInterface ("Serial"));
}

TEST (SysfsListing, EmptyBusListsNoBoards)
{
    const FakeSysfs sysfs;
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto listing = runner.listDevices();

    EXPECT_TRUE (listing.finished);
    EXPECT_TRUE (listing.devices.empty());
}
