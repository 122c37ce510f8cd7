#pragma once

#include "SimulatedRack.h"
#include "app/Actions.h"

#include <gtest/gtest.h>

#include <functional>

/** A rack of simulated modules (RACK_DIR, so the program's board tool lists it), no known
    boards, and the Actions of a running program with its messages to the user collected.
*/
class RackFixture : public testing::Test
{
public:
    /** Runs the message loop until the condition holds or the bound passes. */
    static bool pumpUntil (const std::function<bool()>& condition, int boundMs = 20000);
    static void pump (int ms);

protected:
    RackFixture();
    ~RackFixture() override;

    /** Writes "devices.dat" before start-up. */
    static void writeKnownDevices (const juce::String& text);
    static juce::File getDevicesFile();

    /** Makes the Actions and starts them up. */
    void startProgram();

    /** Plugs a simulator in and waits until its board is listed. */
    SimulatedModule& plugIn (const juce::String& serial, const juce::StringArray& options = {});

    tulo::HardwareModule* findModule (const juce::String& serial) const;

    /** Waits until the module with that serial shows that connection state. */
    bool waitForState (const juce::String& serial, tulo::ConnectionState state, int boundMs = 20000);

    /** Ends the program when it goes. Made after what a test changes in the environment, it
        ends the program before that is put back: the board monitor starts the board tool from
        its own thread, and setenv must not race with that start.
    */
    struct EndProgramFirst
    {
        std::unique_ptr<tulo::Actions>& program;
        ~EndProgramFirst() { program.reset(); }
    };

    SimulatedRack rack;
    std::unique_ptr<tulo::Actions> actions;
    juce::StringArray userMessages;
};
