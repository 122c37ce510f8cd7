#pragma once

#include "firmware/DeviceListResult.h"
#include "firmware/TyCmd.h"

#include <map>

namespace tulo
{

/** The board monitor: one listing of the tool per time slice, compared with the Teensy 3.1
    and 3.2 boards of the previous one; the boards that appeared (or dropped into their boot
    loader, or came back on a serial line other than the one before) and those that
    disappeared go to the message thread.

    A tool run that fails (it does not start or end, it exits with a status other than 0 or
    by a signal, its output is no board list) changes nothing. Its output goes into the log
    at most loggedOutputCharacters long, and the same failure again only as a count.
*/
class TyCmd::DeviceListRunner : public juce::TimeSliceClient
{
public:
    /** The next listing is due this long after the start of the previous one. */
    static constexpr int listingIntervalMs = 250;

    DeviceListRunner();
    ~DeviceListRunner() override;

    int useTimeSlice() override;

    /** One listing, comparison and report. */
    void updateDevices();

    /** Runs the tool's listing and reads its board list. */
    DeviceListResult listDevices();

    /** Reads the board list out of the output of a tool run that ended well: the boards
        without a location are left out with a log line; a listing that is no JSON list, or
        that holds a number or a nesting the JSON reader cannot take safely, is not finished.
    */
    DeviceListResult readListing (const juce::String& output);

    /** Compares a listing with the known boards and reports the changes (a listing that did
        not finish changes nothing).
    */
    void takeListing (const DeviceListResult& result);

    /** Drops the board at exactly this location from the table. */
    void forgetDevice (const juce::String& location);

    /** The line of the board at exactly this location was lost (it hung up under its module):
        the next listing reports the board as added when it shows a "Serial" or "HalfKay"
        interface, or as removed when it is gone.
    */
    void forgetLine (const juce::String& location);

    void setExecutable (const juce::String& path);
    void setDevicesChangedCallback (DevicesChangedCallback callback);
    void setListingTimeout (int milliseconds) { listingTimeout = milliseconds; }
    void setToolProblemCallback (ToolProblemCallback callback);

    /** A failure that repeats is logged once, then counted in one line per interval. */
    void setFailureSummaryInterval (int milliseconds) { failureSummaryInterval = milliseconds; }

    /** The most of a failed listing's output that goes into the log. */
    static constexpr int loggedOutputCharacters = 2048;

    /** Whether boards of this model are watched: Teensy 3.1 and 3.2, in any letter case. */
    static bool isMonitoredModel (const juce::String& model);

    /** The Teensy boards of the last finished listing, by location. */
    std::map<juce::String, BoardDevice> getKnownBoards() const;

private:
    juce::String executable;
    std::map<juce::String, BoardDevice> knownBoards;
    juce::SharedResourcePointer<LogHolder> logger;
    DevicesChangedCallback onDevicesChanged;
    int lastDeviceCount = 0;
    ToolProcess process;
    juce::CriticalSection lock;
    std::atomic<int> listingTimeout { listingTimeoutMs };
    ToolProblemCallback onToolProblem;
    bool toolProblemTold = false;

    // The descriptions of the boards without a location that the last listing skipped.
    juce::StringArray skippedBoards;

    // The failure logged last, how often it came again since and when that was last logged.
    juce::String failure;
    bool failureIsNew = false;
    int repeatedFailures = 0;
    juce::uint32 lastFailureSummary = 0;
    std::atomic<int> failureSummaryInterval { 60000 };

    void log (const juce::String& line) const { logger->logger->logMessage (line); }
    void report (std::vector<BoardDevice> added, std::vector<BoardDevice> removed);
    static BoardDevice boardFromJson (const juce::var& element);
    static bool isAddedAgain (const BoardDevice& known, const BoardDevice& listed);
    static juce::String outputForLog (const juce::String& output);

    /** Why the JSON reader must not be given this text (a number too long to read safely, or
        lists and objects nested deeper than a board list goes); empty when it may.
    */
    static juce::String refusedListing (const juce::String& list);

    /** Logs a failed listing (a repeat only as a count) and returns its result. */
    DeviceListResult fail (const juce::String& reason, const juce::StringArray& lines);
    void logRepeatedFailures();
    void tellToolProblem (const juce::String& tool, const juce::String& error);

    /** Runs on the message thread if this runner still lives then. */
    void post (std::function<void (DeviceListRunner&)> call);

    JUCE_DECLARE_WEAK_REFERENCEABLE (DeviceListRunner)
    JUCE_DECLARE_NON_COPYABLE (DeviceListRunner)
};

} // namespace tulo
