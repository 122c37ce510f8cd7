#pragma once

#include <juce_core/juce_core.h>


/** A rack folder (RACK_DIR) with board files that the test writes itself: for what the board
    tool does on its own (its failure texts, a flash request that nobody answers).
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

private:
    juce::File folder;
};
