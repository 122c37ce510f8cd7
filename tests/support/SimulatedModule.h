#pragma once

#include "connection/BoardDevice.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** One module-sim process in the rack named by RACK_DIR; what it receives lands in a file. */
class SimulatedModule
{
public:
    /** Starts the simulator with the options (see module-sim --help). */
    SimulatedModule (const juce::File& rack, const juce::String& serial, const juce::StringArray& options);

    /** Unplugs it (SIGTERM: its board file leaves the rack) and waits for it. */
    ~SimulatedModule();

    void unplug();

    /** The board file, or a void var while there is none. */
    juce::var readBoard() const;

    /** Waits (bounded) until the board file is there with a "Serial" or "HalfKay" interface. */
    bool waitUntilListed() const;

    /** Lists the board without a serial number, as some boards are. */
    void clearSerialInBoardFile();

    /** The lines it has received, in order. */
    juce::StringArray getReceivedLines() const;

    juce::String getSerial() const { return serial; }
    juce::String getTag() const { return tag; }
    juce::String getLocation() const;

    /** The board as its board file shows it now. */
    tulo::BoardDevice getBoard() const;

    static juce::File getExecutable();

private:
    juce::File rack;
    juce::String serial;
    juce::String tag;
    juce::File output;
    pid_t pid = -1;
};
