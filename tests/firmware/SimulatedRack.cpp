/*
 * Sets up a throwaway rack folder, points RACK_DIR at it while the object lives, and writes or
 * reads one JSON board file per tag in it. writeBoard builds the board object, with its module and
 * its single interface, and readBoard parses the same file back by tag.
 */
#include "SimulatedRack.h"

#include <cstdlib>

SimulatedRack::SimulatedRack()
    : folder (juce::File::createTempFile ("rack"))
{
    folder.createDirectory();
    // The destructor unsets this variable and removes the folder together with every board file
    // written into it.
    setenv ("RACK_DIR", folder.getFullPathName().toRawUTF8(), 1);
}

SimulatedRack::~SimulatedRack()
{
    unsetenv ("RACK_DIR");
    folder.deleteRecursively();
}

void SimulatedRack::writeBoard (const juce::String& tag, const juce::String& type, int firmware,
                                const juce::String& serialPort, const juce::String& upload) const
{
    // An empty serial port marks the board as in its boot loader; the description and the
    // interface kind both follow from this flag.
    const auto loader = serialPort.isEmpty();

    auto* module = new juce::DynamicObject();
    module->setProperty ("type", type);
    module->setProperty ("firmware", firmware);
    module->setProperty ("sd", true);

    auto* board = new juce::DynamicObject();
    board->setProperty ("tag", tag);
    // Location and serial both come from the tag up to its first dash: tag "1234-Teensy" gives
    // serial "1234" and location "usb-sim-1234", and a tag without a dash is used whole.
    board->setProperty ("location", "usb-sim-" + tag.upToFirstOccurrenceOf ("-", false, false));
    board->setProperty ("model", "Teensy 3.2");
    board->setProperty ("description", loader ? "Teensy Bootloader" : "USB Serial");
    board->setProperty ("serial", tag.upToFirstOccurrenceOf ("-", false, false));
    board->setProperty ("capabilities", juce::StringArray { "unique", "run", "reboot", "serial" });
    // A single interface, written as a pair of kind and serial port path; in the boot loader the
    // path stays empty.
    board->setProperty ("interfaces", juce::Array<juce::var> { juce::var (juce::Array<juce::var> { juce::var (loader ? "HalfKay" : "Serial"), juce::var (serialPort) }) });
    board->setProperty ("module", juce::var (module));

    if (upload.isNotEmpty())
        board->setProperty ("upload", upload);

    const auto target = folder.getChildFile (tag + ".json");
    // The text goes into a temporary file beside the target, which then replaces the target, so
    // the board file is written whole.
    juce::TemporaryFile temporary (target);
    temporary.getFile().replaceWithText (juce::JSON::toString (juce::var (board)));
    temporary.overwriteTargetFileWithTemporary();
}

juce::var SimulatedRack::readBoard (const juce::String& tag) const
{
    return juce::JSON::parse (folder.getChildFile (tag + ".json"));
}
