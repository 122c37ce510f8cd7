#pragma once

#include "ScopedEnvironment.h"

/** A small sysfs tree in a temporary folder, named to the board tool stand-in by
    TYCMD_SYSFS_ROOT (and RACK_DIR unset, so that it lists the "USB bus"), with a folder of
    its own standing for /dev (TYCMD_DEV_ROOT). Both variables are restored when it goes.
*/
class FakeSysfs
{
public:
    FakeSysfs();
    ~FakeSysfs();

    /** A USB device folder "bus/usb/devices/<name>" with its vendor, product, release and
        (when not empty) serial number.
    */
    void addDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                    const juce::String& serial) const;

    /** A Teensy running USB serial (16c0:0483, a 3.2) whose tty is ttyName under interface 0;
        ttyTarget, when given, is what the tty's name in the /dev folder links to.
    */
    void addRunningTeensy (const juce::String& name, const juce::String& serial, const juce::String& ttyName,
                           const juce::String& ttyTarget = {}) const;

    /** The same board re-enumerated as its HalfKay boot loader (16c0:0478, no tty). */
    void showBootLoader (const juce::String& name) const;

    /** Back from the boot loader, running USB serial again on its tty. */
    void showRunning (const juce::String& name, const juce::String& ttyName) const;

    juce::File getDevice (const juce::String& name) const { return devices().getChildFile (name); }
    juce::File getRoot() const { return root; }
    juce::File getDevFolder() const { return root.getChildFile ("dev"); }

private:
    juce::File root;
    tulo::test::ScopedEnvironment sysfsRoot, devRoot, rack;

    juce::File devices() const { return root.getChildFile ("sys/bus/usb/devices"); }

    JUCE_DECLARE_NON_COPYABLE (FakeSysfs)
};
