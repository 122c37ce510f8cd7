#pragma once

#include <juce_core/juce_core.h>

#include <thread>

/** A rack folder (RACK_DIR) whose simulator part the test plays: it writes the board files
    and, when asked, answers one "<tag>.flash" the way a simulated module does.
*/
class SimulatedRack
{
public:
    SimulatedRack();
    ~SimulatedRack();

    juce::File getFolder() const { return folder; }

    /** Writes a board file whole (temporary file, then rename). An empty serial port path puts
        the board into its boot loader. upload is the rack's "upload" key, left out when empty.
    */
    void writeBoard (const juce::String& tag, const juce::String& type, int firmware,
                     const juce::String& serialPort, const juce::String& upload = {}) const;

    juce::var readBoard (const juce::String& tag) const;

    /** On a thread of its own: waits for "<tag>.flash", takes it, shows the boot loader for a
        moment and comes back on a new port as the flashed module.
    */
    void answerFlash (const juce::String& tag);

    /** Waits for the answering thread; true when it saw a flash request. */
    bool finishAnswering();

    /** The parameter version a simulated module reports for a firmware version. */
    static int parameterVersionFor (int firmware);

private:
    juce::File folder;
    std::thread answering;
    std::atomic<bool> answered { false };
};
