#include "FakeSysfs.h"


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

void FakeSysfs::addDevice (const juce::String& name, const char* vendor, const char* product, const char* release,
                           const juce::String& serial) const
{
    const auto device = devices().getChildFile (name);
    device.createDirectory();
    device.getChildFile ("idVendor").replaceWithText (juce::String (vendor) + "\n");
    device.getChildFile ("idProduct").replaceWithText (juce::String (product) + "\n");
    device.getChildFile ("bcdDevice").replaceWithText (juce::String (release) + "\n");

    if (serial.isNotEmpty())
        device.getChildFile ("serial").replaceWithText (serial + "\n");
}

void FakeSysfs::addRunningTeensy (const juce::String& name, const juce::String& serial, const juce::String& ttyName,
                                  const juce::String& ttyTarget) const
{
    addDevice (name, "16c0", "0483", "0275", serial);
    showRunning (name, ttyName);

    if (ttyTarget.isNotEmpty())
        juce::File (ttyTarget).createSymbolicLink (getDevFolder().getChildFile (ttyName), true);
}

void FakeSysfs::showBootLoader (const juce::String& name) const
{
    const auto device = devices().getChildFile (name);
    device.getChildFile (name + ":1.0").deleteRecursively();
    device.getChildFile ("idProduct").replaceWithText ("0478\n");
}

void FakeSysfs::showRunning (const juce::String& name, const juce::String& ttyName) const
{
    const auto device = devices().getChildFile (name);
    device.getChildFile (name + ":1.0/tty/" + ttyName).createDirectory();
    device.getChildFile ("idProduct").replaceWithText ("0483\n");
}
