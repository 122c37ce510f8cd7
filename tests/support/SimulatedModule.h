#pragma once

#include "connection/BoardDevice.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

/** One module-sim process in a rack folder: its board file is the rack's "<tag>.json", and
    every line it receives comes back over its standard output.
*/
class SimulatedModule
{
public:
    /** Starts module-sim --serial <serial> <options> with RACK_DIR set to the rack. The tag
        is "<serial>-Teensy" unless the options name another with --tag. executable is the
        simulator's, or a link to it (a simulator started by another name).
    */
    SimulatedModule (const juce::File& rack, const juce::String& serial, const juce::StringArray& options,
                     const juce::File& executable = getExecutable());

    /** Unplugs it. */
    ~SimulatedModule();

    /** SIGTERM (its board file leaves the rack), and waits for it to end. */
    void unplug();

    void signal (int number);

    /** The exit status (128 + the signal when a signal ended it), or nothing if it did not
        end within the bound.
    */
    std::optional<int> waitForExit (int timeoutMs = 5000);

    //==============================================================================
    /** The board file, or a void var while there is none. */
    juce::var readBoard() const;

    /** The board file once it exists and satisfies the check; a void var on time-out. */
    juce::var waitForBoard (const std::function<bool (const juce::var&)>& ready = nullptr, int timeoutMs = 10000) const;

    /** Waits (bounded) until the board file is there with a "Serial" or "HalfKay" interface. */
    bool waitUntilListed() const;

    /** Waits (bounded) for a board with a serial port; its path, or an empty text. */
    juce::String waitForSerialPath (int timeoutMs = 10000) const;

    bool waitForBoardGone (int timeoutMs = 5000) const;

    /** Lists the board without a serial number, as some boards are. */
    void clearSerialInBoardFile();

    /** The board as its board file shows it now. */
    tulo::BoardDevice getBoard() const;

    /** The board's ["Serial", path], or ["none", ""] when it has none. */
    static juce::var serialInterface (const juce::var& board);

    //==============================================================================
    /** The next line received that this has not returned yet (bounded). */
    std::optional<std::string> receivedLine (int timeoutMs = 5000);

    /** Every line received so far, in order. */
    juce::StringArray getReceivedLines();

    /** Closes the reading end: what it receives from now on has nowhere to go. */
    void stopReadingReceivedLines();

    //==============================================================================
    juce::String getSerial() const { return serial; }
    juce::String getTag() const { return tag; }
    juce::String getLocation() const;
    juce::File getRack() const { return rack; }
    juce::File getBoardFile() const { return rack.getChildFile (tag + ".json"); }

    static juce::File getExecutable();

private:
    /** Reads what has come within the bound; false once nothing more can come. */
    bool readOutput (int timeoutMs);

    juce::File rack;
    juce::String serial, tag;
    pid_t pid = -1;
    int output = -1;
    std::optional<int> exitStatus;

    std::string partialLine;
    std::vector<std::string> lines;
    size_t linesReturned = 0;

    JUCE_DECLARE_NON_COPYABLE (SimulatedModule)
};
