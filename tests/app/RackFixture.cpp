/*
 * Helpers of the rack fixture: starting and ending the program's Actions, the devices file,
 * plugging simulated boards into the rack, and pumping the message loop until a module with a
 * given serial reaches a state. The constructor deletes the devices file, so every test starts
 * with no known boards; a test that needs known boards writes the file before startProgram.
 */
#include "RackFixture.h"

#include "PseudoTerminal.h"

RackFixture::RackFixture()
{
    getDevicesFile().deleteFile();
}

RackFixture::~RackFixture()
{
    // Ends the program in the destructor's body, before any member of the fixture is destroyed.
    actions.reset();
}

juce::File RackFixture::getDevicesFile()
{
    return tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
}

void RackFixture::writeKnownDevices (const juce::String& text)
{
    getDevicesFile().getParentDirectory().createDirectory();
    getDevicesFile().replaceWithText (text);
}

void RackFixture::startProgram()
{
    actions = std::make_unique<tulo::Actions>();
    // Messages the program would show the user are collected as "title: text" instead.
    actions->userMessage = [this] (const juce::String& title, const juce::String& text) { userMessages.add (title + ": " + text); };
    actions->startup();
}

SimulatedModule& RackFixture::plugIn (const juce::String& serial, const juce::StringArray& options)
{
    auto& module = rack.plugIn (serial, options);
    // This is an expectation, not an assertion: a board that is never listed fails the test, but
    // the reference is still returned.
    EXPECT_TRUE (module.waitUntilListed()) << serial.toStdString();
    return module;
}

bool RackFixture::pumpUntil (const std::function<bool()>& condition, int boundMs)
{
    return tulo::test::pumpUntil (condition, boundMs);
}

void RackFixture::pump (int ms)
{
    tulo::test::pumpFor (ms);
}

tulo::HardwareModule* RackFixture::findModule (const juce::String& serial) const
{
    // Before startProgram, or after actions.reset, there is no model, so nothing is found.
    if (actions == nullptr)
        return nullptr;

    // Returns the first module whose serial matches exactly, case included; "" finds a board
    // without a serial.
    for (auto& m : actions->appModel.modules)
        if (m->getDevice().serial == serial)
            return m.get();

    return nullptr;
}

bool RackFixture::waitForState (const juce::String& serial, tulo::ConnectionState state, int boundMs)
{
    return pumpUntil ([&]
    {
        auto* m = findModule (serial);
        return m != nullptr && m->getConnectionState() == state;
    }, boundMs);
}

