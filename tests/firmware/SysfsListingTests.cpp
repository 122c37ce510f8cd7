#include "FakeSysfs.h"
#include "firmware/DeviceListRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Two Teensy boards (one running, one in its boot loader) and a mouse.
struct BusWithTwoBoards : public FakeSysfs
{
    // The board at 1-2 gets an extra interface folder 1-2:1.2 on top of its running setup. The
    // mouse carries vendor 046d rather than the Teensy's, so only the two Teensy boards are
    // expected.
    BusWithTwoBoards()
    {
        addRunningTeensy ("1-2", 1234567, "ttyACM3");
        getDevice ("1-2/1-2:1.2").createDirectory();
        addBootLoaderTeensy ("1-3.1", 7654321);
        addDevice ("2-1", "046d", "c077", "7200", {});
    }
};

std::vector<tulo::BoardDevice> listBoards()
{
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto listing = runner.listDevices();
    // A listing that did not finish fails the test without stopping it, and its devices are still
    // returned, so the caller's own checks run.
    EXPECT_TRUE (listing.finished);
    return listing.devices;
}

} // namespace

TEST (SysfsListing, StandInListsTheTeensyBoardsOfTheBus)
{
    BusWithTwoBoards sysfs;
    const auto boards = listBoards();
    // ASSERT stops the test before indexing. The test expects the running board first and the
    // boot-loader board second, and no entry for the mouse.
    ASSERT_EQ (boards.size(), 2u);

    const auto& running = boards[0];
    // The running board's number 1234567 is expected back as the serial "12345670", and the tag is
    // that serial followed by "-Teensy".
    EXPECT_EQ (running.tag, "12345670-Teensy");
    EXPECT_EQ (running.location, "usb-1-2");
    EXPECT_EQ (running.model, "Teensy 3.2");
    EXPECT_EQ (running.serial, "12345670");
    EXPECT_EQ (running.description, "USB Serial");
    EXPECT_EQ (running.getSerialPath(), sysfs.getDevFolder().getChildFile ("ttyACM3").getFullPathName());

    const auto& loader = boards[1];
    EXPECT_EQ (loader.location, "usb-1-3.1");
    // The boot-loader board's number 7654321 is expected as "76543210", the same form as a running
    // board's serial.
    EXPECT_EQ (loader.serial, "76543210");
    EXPECT_TRUE (loader.hasInterface ("HalfKay"));
    EXPECT_FALSE (loader.hasInterface ("Serial"));
}

// A board shows its serial number in decimal running and in hexadecimal in its boot loader,
// and tells its model there by its HID usage, not by the boot loader's release number: it is
// listed with one serial, one tag and its model in both.
TEST (SysfsListing, ABoardListsOneSerialAndItsModelInEitherMode)
{
    enum class Mode { running, bootLoader, bootLoaderWithoutDescriptor };

    struct Case
    {
        const char* name;
        Mode mode;
        juce::uint32 number;
        int usage;
        const char* serial;
        const char* tag;
        const char* model;
    };

    // An unprogrammed number gives an empty serial, and the tag falls back to the location,
    // "usb-1-2-Teensy". A usage that no model has, or a descriptor that cannot be read, gives the
    // bare model "Teensy".
    const Case cases[] = {
        { "running", Mode::running, 124457, 0, "1244570", "1244570-Teensy", "Teensy 3.2" },
        { "in its boot loader", Mode::bootLoader, 124457, 0x21, "1244570", "1244570-Teensy", "Teensy 3.2" },
        { "a 3.1 in its boot loader", Mode::bootLoader, 124457, 0x1e, "1244570", "1244570-Teensy", "Teensy 3.1" },
        { "a 4.0 in its boot loader", Mode::bootLoader, 124457, 0x24, "1244570", "1244570-Teensy", "Teensy 4.0" },
        { "a usage no model has", Mode::bootLoader, 124457, 0x30, "1244570", "1244570-Teensy", "Teensy" },
        { "a number of eight digits, running", Mode::running, 12345678, 0, "12345678", "12345678-Teensy", "Teensy 3.2" },
        { "a number of eight digits, in its boot loader", Mode::bootLoader, 12345678, 0x21, "12345678", "12345678-Teensy", "Teensy 3.2" },
        { "no programmed number", Mode::bootLoader, FakeSysfs::unprogrammedNumber, 0x21, "", "usb-1-2-Teensy", "Teensy 3.2" },
        { "a descriptor that cannot be read", Mode::bootLoaderWithoutDescriptor, 124457, 0x21, "1244570", "1244570-Teensy", "Teensy" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeSysfs sysfs;

        if (c.mode == Mode::running)
            sysfs.addRunningTeensy ("1-2", c.number, "ttyACM0");
        else
            sysfs.addBootLoaderTeensy ("1-2", c.number, c.usage);

        if (c.mode == Mode::bootLoaderWithoutDescriptor)
        {
            ASSERT_TRUE (sysfs.getDevice ("1-2/1-2:1.0/0003:16C0:0478.0001/report_descriptor").deleteFile());
        }

        const auto boards = listBoards();
        ASSERT_EQ (boards.size(), 1u);
        EXPECT_EQ (boards[0].serial, c.serial);
        EXPECT_EQ (boards[0].tag, c.tag);
        EXPECT_EQ (boards[0].model, c.model);
        // Only a board added in its boot loader, with or without a descriptor, lists the HalfKay
        // interface.
        EXPECT_EQ (boards[0].hasInterface ("HalfKay"), c.mode != Mode::running);
    }
}

TEST (SysfsListing, EmptyBusListsNoBoards)
{
    // A bus with no devices yields an empty list, and listBoards still requires the listing to
    // finish.
    const FakeSysfs sysfs;
    EXPECT_TRUE (listBoards().empty());
}
