#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Flashes a simulated board of a rack: reads the marked drum type and version from the
    image, hands them to the simulator as "<tag>.flash" and waits, within a bound, until the
    board file shows the new module on a "Serial" interface. The rack's "upload" key turns
    the upload into one of the failures the application tells apart.
*/
class RackUpload
{
public:
    RackUpload (juce::File rackFolder, juce::String boardTag, int waitBoundMs);

    /** Prints what the real tool would and returns the process exit code. */
    int run (const juce::String& typeCode, int firmware);

private:
    juce::File rack;
    juce::String tag;
    int waitBound;

    juce::File findBoardFile() const;
    bool waitFor (const std::function<bool()>& condition) const;
    bool showsLoader (const juce::File& boardFile) const;
};

} // namespace tulo
