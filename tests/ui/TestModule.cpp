/*
 * Builds real HardwareModule objects for the interface's tests, plus helpers to fake a mouse event
 * and to capture a component as an image. The serial constructor gives the board one "Serial"
 * interface whose path is the pseudo-terminal's slave side, so the module opens a line whose
 * master end the test reads and writes through pty. The loader constructor gives an interface with
 * no path and connects at once. connectAs runs connectOnly, which requires the first received line
 * to be "!zdravo", then writes the handshake replies and pumps the message loop until the module
 * reports itself connected.
 */
#include "TestModule.h"

namespace tulo::test
{
namespace
{
// Both kinds of board share every field here except the location and their single interface.
BoardDevice boardFor (const juce::String& location, const BoardDevice::Interface& interface)
{
    BoardDevice board;
    board.tag = "1001-Teensy";
    board.location = location;
    board.model = "Teensy 3.2";
    board.description = "USB Serial";
    board.serial = "1001";
    board.interfaces = { interface };
    return board;
}
} // namespace

// pty is declared before board in the class, so it already exists when its slave path is read
// here; module is built last, from board and tree.
TestModule::TestModule (const juce::String& location)
    : board (boardFor (location, { "Serial", pty.getSlavePath() })),
      tree (location),
      module (std::make_unique<HardwareModule> (tree, nullptr, board))
{
}

TestModule::TestModule (LoaderTag, const juce::String& location)
    : board (boardFor (location, { "HalfKay", "" })),
      tree (location),
      module (std::make_unique<HardwareModule> (tree, nullptr, board))
{
    module->connect();
}

std::unique_ptr<TestModule> TestModule::inLoader (const juce::String& location)
{
    // Built with new because the tag constructor is private and so out of reach of
    // std::make_unique.
    return std::unique_ptr<TestModule> (new TestModule (LoaderTag {}, location));
}

bool TestModule::connectOnly()
{
    // If connect fails the line is never read; a timeout makes nextLine return an empty string,
    // which also fails the comparison.
    return module->connect() && nextLine() == "!zdravo";
}

bool TestModule::connectAs (const Firmware& f)
{
    if (! connectOnly())
        return false;

    // With the default Firmware this sends "!hello kick_v7", "!firmware 7", "!version 4" and "!sd
    // 1", then the three fixed lines.
    const juce::String replies[] = { "!hello " + f.type + "_v" + juce::String (f.firmware), "!firmware " + juce::String (f.firmware),
                                     "!version " + juce::String (f.version), juce::String ("!sd ") + (f.sd ? "1" : "0"),
                                     "!size 16", "!quadState 3", "!quad 2" };

    for (const auto& line : replies)
        if (! pty.sendLine (line.toStdString()))
            return false;

    return pumpUntil ([this] { return module->isConnected(); }, 5000);
}

std::string TestModule::nextLine (int timeoutMs)
{
    std::string line;
    // A timeout and an empty received line both come back as an empty string.
    return pty.receiveLine (line, timeoutMs) ? line : std::string();
}

juce::MouseEvent mouseEventOn (juce::Component& component, std::optional<juce::Point<int>> position)
{
    // With no position the centre is used: a 100 by 30 component gives (50, 15).
    const auto at = position.value_or (component.getLocalBounds().getCentre()).toFloat();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, at, now, 1, false);
}

juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

} // namespace tulo::test
