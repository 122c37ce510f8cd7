/*
 * Keeps a freshly named rack folder in the temporary directory for as long as the object lives,
 * and points RACK_DIR at it so that programs started meanwhile read that rack. Simulators are
 * owned here and destroyed before the folder goes. Board files written by hand go through
 * writeBoardFile, whose rename means a reader sees either the old file or the whole new one.
 */
#include "SimulatedRack.h"

#include <cstdlib>

SimulatedRack::SimulatedRack()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tulo-rack-" + juce::Uuid().toString()))
{
    folder.createDirectory();
    // This overwrites any RACK_DIR already set, and the destructor removes the variable rather
    // than restoring an earlier value.
    setenv ("RACK_DIR", folder.getFullPathName().toRawUTF8(), 1);
}

SimulatedRack::~SimulatedRack()
{
    // The modules are destroyed first, so each simulator ends while its folder and RACK_DIR still
    // exist.
    modules.clear();
    unsetenv ("RACK_DIR");
    folder.deleteRecursively();
}

SimulatedModule& SimulatedRack::plugIn (const juce::String& serial, const juce::StringArray& options, const juce::File& executable)
{
    modules.push_back (std::make_unique<SimulatedModule> (folder, serial, options, executable));
    return *modules.back();
}

void SimulatedRack::writeBoard (const juce::String& tag, const juce::String& type, int firmware,
                                const juce::String& serialPort, const juce::String& upload) const
{
    // An empty serial port path selects the boot loader listing: a "HalfKay" interface and the
    // "Teensy Bootloader" description.
    const auto loader = serialPort.isEmpty();

    auto* module = new juce::DynamicObject();
    module->setProperty ("type", type);
    module->setProperty ("firmware", firmware);
    module->setProperty ("sd", true);

    auto* board = new juce::DynamicObject();
    board->setProperty ("tag", tag);
    // Location and serial both come from the tag up to its first dash: "2002-Teensy" gives
    // "usb-sim-2002" and "2002". A tag without a dash is used whole.
    board->setProperty ("location", "usb-sim-" + tag.upToFirstOccurrenceOf ("-", false, false));
    board->setProperty ("model", "Teensy 3.2");
    board->setProperty ("description", loader ? "Teensy Bootloader" : "USB Serial");
    board->setProperty ("serial", tag.upToFirstOccurrenceOf ("-", false, false));
    board->setProperty ("capabilities", juce::StringArray { "unique", "run", "reboot", "serial" });
    board->setProperty ("interfaces", juce::Array<juce::var> { juce::var (juce::Array<juce::var> { juce::var (loader ? "HalfKay" : "Serial"), juce::var (serialPort) }) });
    board->setProperty ("module", juce::var (module));

    if (upload.isNotEmpty())
        board->setProperty ("upload", upload);

    writeBoardFile (folder, tag, juce::var (board));
}

void SimulatedRack::writeBoardFile (const juce::File& rack, const juce::String& tag, const juce::var& board)
{
    // The board tool may read the rack at any moment: it must never see half a file.
    juce::TemporaryFile temporary (rack.getChildFile (tag + ".json"));
    temporary.getFile().replaceWithText (juce::JSON::toString (board));
    temporary.overwriteTargetFileWithTemporary();
}

juce::var SimulatedRack::readBoard (const juce::File& rack, const juce::String& tag)
{
    const auto file = rack.getChildFile (tag + ".json");
    // A missing file gives a void var without any parse being tried.
    return file.existsAsFile() ? juce::JSON::parse (file) : juce::var();
}
