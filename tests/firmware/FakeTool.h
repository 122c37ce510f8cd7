#pragma once

#include <juce_core/juce_core.h>

/** A stand-in for the board tool in a temporary folder: a small script that notes when each
    run starts and ends, waits the number of seconds in "delay" if there is one, prints the
    text of "output", waits the seconds in "pause" if there is one, then ends by the signal in
    "signal" or with the status in "status", if there is one. A real child process, for the
    real process handling.
*/
class FakeTool
{
public:
    FakeTool();
    ~FakeTool();

    juce::File getFile() const { return folder.getChildFile ("tool"); }

    void setOutput (const juce::String& text) const;
    void setOutputBytes (const void* data, size_t size) const;
    void setDelaySeconds (double seconds) const;

    /** Makes the tool wait that long after printing its output, before it ends. */
    void setPauseAfterOutputSeconds (double seconds) const;
    void setExitStatus (int status) const;

    /** Makes the tool end itself with the signal after printing its output. */
    void makeKillItself (int signal) const;

    /** Makes the tool note its process id and never end of its own accord. */
    void makeHang() const;

    /** Start and end times of the runs so far, in milliseconds of the wall clock. */
    juce::Array<juce::int64> getStarts() const { return readTimes ("starts"); }
    juce::Array<juce::int64> getEnds() const { return readTimes ("ends"); }

    /** The process id a hanging tool noted, 0 before it has run. */
    int getHangingPid() const;

    /** Whether anything the hanging tool started still runs (zombies waiting for their
        parent to reap them do not count).
    */
    bool hasLiveProcessesInItsGroup() const;

    /** Waits, with a bound, until the tool has started count times. */
    bool waitForStarts (int count, int timeoutMs = 10000) const;

private:
    juce::File folder;

    juce::Array<juce::int64> readTimes (const char* name) const;
};
