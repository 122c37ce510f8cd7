#pragma once

#include "ScopedEnvironment.h"

/** PJRC's teensy_loader_cli as a script on PATH while it lives: notes its arguments, then ends
    with the status of the file "status" (0 without one): on 0 it notes that it flashed, on any
    other status it says "error writing to Teensy", as the real one says when the board drops
    out under it. When the file "hang" exists it notes its process id instead and never ends.
*/
class FakeLoader
{
public:
    FakeLoader();
    ~FakeLoader();

    void failWith (int status) const;
    void makeHang() const;

    /** A shell command that it runs just before it ends: what happens to the board meanwhile
        (it drops off the bus as its loader fails, say).
    */
    void runAtEnd (const juce::String& command) const;

    /** Whether it has run, however that ended. */
    bool hasRun() const;

    /** Whether a run of it ended with status 0, having written the image. */
    bool hasFlashed() const;

    /** The process id a hanging loader noted, 0 before it has run. */
    int getHangingPid() const;

    juce::StringArray getArguments() const;

    juce::File getFolder() const { return folder; }

private:
    juce::File folder;
    tulo::test::ScopedEnvironment path;

    JUCE_DECLARE_NON_COPYABLE (FakeLoader)
};
