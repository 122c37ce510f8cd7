#pragma once

#include "SimulatedModule.h"

#include <memory>
#include <vector>

/** A rack folder in the temporary directory, named by RACK_DIR while it lives so that the board
    tool lists what is in it. Boards get into it two ways: module-sim processes plugged in, or
    board files that the test writes itself (for what the board tool does on its own: its
    failure texts, a flash request that nobody answers).
*/
class SimulatedRack
{
public:
    SimulatedRack();

    /** Unplugs every simulator still in it, then removes the folder. */
    ~SimulatedRack();

    const juce::File& getFolder() const { return folder; }

    /** Starts a simulator in the rack (see module-sim --help for the options); it stays
        plugged until unplugged or until the rack goes.
    */
    SimulatedModule& plugIn (const juce::String& serial, const juce::StringArray& options = {},
                             const juce::File& executable = SimulatedModule::getExecutable());

    /** The simulators plugged in, in order (unplugged ones included until unplugAll). */
    const std::vector<std::unique_ptr<SimulatedModule>>& getModules() const { return modules; }

    void unplugAll() { modules.clear(); }

    /** Writes a board file whole (temporary file, then rename). An empty serial port path puts
        the board into its boot loader. upload is the rack's "upload" key, left out when empty.
    */
    void writeBoard (const juce::String& tag, const juce::String& type, int firmware,
                     const juce::String& serialPort, const juce::String& upload = {}) const;

    /** The board file of that tag, or a void var while there is none. */
    juce::var readBoard (const juce::String& tag) const { return readBoard (folder, tag); }

    static juce::var readBoard (const juce::File& rack, const juce::String& tag);
    static void writeBoardFile (const juce::File& rack, const juce::String& tag, const juce::var& board);

private:
    juce::File folder;
    std::vector<std::unique_ptr<SimulatedModule>> modules;

    JUCE_DECLARE_NON_COPYABLE (SimulatedRack)
};
