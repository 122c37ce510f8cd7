/*
 * Checks BoardDevice's text description and its interface lookups, on boards built by board(),
 * which fixes every field except the interfaces and the capabilities.
 */
#include "connection/BoardDevice.h"

#include <gtest/gtest.h>

using tulo::BoardDevice;

static BoardDevice board (std::vector<BoardDevice::Interface> interfaces, juce::StringArray capabilities = {})
{
    BoardDevice b;
    b.tag = "1234-Teensy";
    b.location = "usb-1-2";
    b.model = "Teensy 3.2";
    b.description = "USB Serial";
    b.serial = "1234";
    b.capabilities = capabilities;
    b.interfaces = std::move (interfaces);
    return b;
}

TEST (BoardDevice, DescriptionListsCapabilitiesAndInterfacesButNotTheSerial)
{
    const auto b = board ({ { "Serial", "/dev/ttyACM0" }, { "Seremu", "/dev/hidraw1" } }, { "unique", "run" });

    // Each capability is followed by a tab; the interface list starts with a tab, each interface
    // is "name -> path" on a line of its own, and the serial never appears.
    EXPECT_EQ (b.getDescription(),
               "Tag: 1234-Teensy. Location: usb-1-2. Model: Teensy 3.2. Description: USB Serial\n"
               "Capabilities: unique\trun\t\n"
               "Interfaces: \tSerial -> /dev/ttyACM0\n"
               "\tSeremu -> /dev/hidraw1\n");
}

TEST (BoardDevice, DescriptionOfABareBoardEndsAfterInterfaces)
{
    // With no capabilities and no interfaces, the text ends right after "Interfaces: ", with no
    // line end.
    EXPECT_EQ (board ({}).getDescription(),
               "Tag: 1234-Teensy. Location: usb-1-2. Model: Teensy 3.2. Description: USB Serial\n"
               "Capabilities: \n"
               "Interfaces: ");
}

TEST (BoardDevice, InterfaceLookups)
{
    const auto serial = board ({ { "Serial", "/dev/ttyACM0" }, { "serial", "/dev/ttyACM9" } });
    EXPECT_TRUE (serial.hasInterface ("SERIAL"));
    // Lookups ignore case and take the first match in list order.
    EXPECT_EQ (serial.getInterfacePath ("serial"), "/dev/ttyACM0"); // first of two, any case
    EXPECT_EQ (serial.getSerialPath(), "/dev/ttyACM0");

    const auto loader = board ({ { "HalfKay", "" } });
    EXPECT_TRUE (loader.hasInterface ("halfkay"));
    // A board with no serial interface gives an empty serial path rather than an error.
    EXPECT_EQ (loader.getSerialPath(), "");
    EXPECT_FALSE (loader.hasInterface ("Serial"));

    try
    {
        // getInterfacePath throws std::runtime_error when no interface matches, whereas
        // getSerialPath returns "".
        loader.getInterfacePath ("Serial");
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Interface not found");
    }

    EXPECT_EQ (board ({}).getSerialPath(), "");
}
