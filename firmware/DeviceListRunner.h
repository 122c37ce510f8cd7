#pragma once

#include "firmware/DeviceListResult.h"
#include "firmware/TyCmd.h"

#include <map>

namespace tulo
{

/** The board monitor: one listing of the tool per time slice, compared with the Teensy 3.1
    and 3.2 boards of the previous one; the boards that appeared (or dropped into their boot
    loader) and those that disappeared go to the message thread.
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

    /** Drops the board at exactly this location from the table. */
    void forgetDevice (const juce::String& location);

    void setExecutable (const juce::String& path);
    void setDevicesChangedCallback (DevicesChangedCallback callback);
    void setListingTimeout (int milliseconds) { listingTimeout = milliseconds; }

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

    void log (const juce::String& line) const { logger->logger->logMessage (line); }
    void report (std::vector<BoardDevice> added, std::vector<BoardDevice> removed);
    static BoardDevice boardFromJson (const juce::var& element);

    JUCE_DECLARE_WEAK_REFERENCEABLE (DeviceListRunner)
    JUCE_DECLARE_NON_COPYABLE (DeviceListRunner)
};

} // namespace tulo
