#pragma once

#include "ScopedEnvironment.h"

#include <functional>

/** A small sysfs tree in a temporary folder, named to the board tool stand-in by
    TYCMD_SYSFS_ROOT (and RACK_DIR unset, so that it lists the "USB bus"), with a folder of
    its own standing for /dev (TYCMD_DEV_ROOT). Both variables are restored when it goes.

    Its Teensy boards show what real ones show. Running USB serial (16c0:0483): the board's
    serial number in decimal, with a 0 appended below 10,000,000, the release number 0x0275 and
    a tty. In the HalfKay boot loader (16c0:0478): the same number in eight hexadecimal digits,
    a release number of the boot loader's own, and a HID interface whose report descriptor names
    the model's usage on the page 0xFF9C.
*/
class FakeSysfs
{
public:
    FakeSysfs();
    ~FakeSysfs();

    /** The usage by which a Teensy 3.2's boot loader tells its model. */
    static constexpr int teensy32Usage = 0x21;

    /** What a boot loader shows for a board with no programmed serial number. */
    static constexpr juce::uint32 unprogrammedNumber = 0x64;

    /** A USB device folder "bus/usb/devices/<name>" with its vendor, product, release and
        (when not empty) serial number, as given.
    */
    void addDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                    const juce::String& serial) const;

    /** A Teensy 3.2 running USB serial whose tty is ttyName under interface 0; ttyTarget, when
        given, is what the tty's name in the /dev folder links to.
    */
    void addRunningTeensy (const juce::String& name, juce::uint32 number, const juce::String& ttyName,
                           const juce::String& ttyTarget = {}) const;

    /** A Teensy sitting in its boot loader. */
    void addBootLoaderTeensy (const juce::String& name, juce::uint32 number, int usage = teensy32Usage) const;

    /** The same board re-enumerated as its boot loader (no tty). */
    void showBootLoader (const juce::String& name, juce::uint32 number, int usage = teensy32Usage) const;

    /** Back from the boot loader, running USB serial again on its tty. */
    void showRunning (const juce::String& name, juce::uint32 number, const juce::String& ttyName) const;

    /** The serial a running board shows for its number, and that the board tool lists it by. */
    static juce::String runningSerial (juce::uint32 number);

    juce::File getDevice (const juce::String& name) const { return devices().getChildFile (name); }
    juce::File getRoot() const { return root; }
    juce::File getDevFolder() const { return root.getChildFile ("dev"); }

private:
    juce::File root;
    tulo::test::ScopedEnvironment sysfsRoot, devRoot, rack;

    juce::File devices() const { return root.getChildFile ("sys/bus/usb/devices"); }

    /** Puts the device folder in place whole: attributes, an empty serial left out, and the
        interface folder "<name>:1.0" as makeInterface fills it.
    */
    void writeDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                      const juce::String& serial, const std::function<void (const juce::File&)>& makeInterface) const;

    JUCE_DECLARE_NON_COPYABLE (FakeSysfs)
};
