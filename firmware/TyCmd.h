#pragma once

#include "connection/BoardDevice.h"
#include "connection/LogHolder.h"
#include "firmware/FirmwareUploadResult.h"
#include "firmware/ToolProcess.h"

#include <atomic>
#include <functional>
#include <vector>

namespace tulo
{

/** The board tool "tycmd": lists the Teensy boards on the USB bus and flashes firmware.

    The object is also the "TyCmdThread" worker on which the board monitor (DeviceListRunner)
    lists the boards at once when started and then every 250 ms, and reports the boards that
    came and went to the message thread. upload() flashes on its caller's thread.

    Every tool run is bounded: a listing that does not end within listingTimeoutMs fails and
    the tool is ended; an upload that does not end within uploadTimeoutMs has failed.
*/
class TyCmd : public juce::TimeSliceThread
{
public:
    class DeviceListRunner;

    using DevicesChangedCallback = std::function<void (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)>;

    /** Told, with what the user should do, when the tool cannot be started for a listing. */
    using ToolProblemCallback = std::function<void (const juce::String& text)>;

    /** A listing normally takes a few milliseconds; stopping the monitor waits for one. */
    static constexpr int listingTimeoutMs = 3000;

    /** Long enough to flash the largest image and for a user to press the board's button. */
    static constexpr int uploadTimeoutMs = 60000;

    /** Writes the embedded tool into the data folder and uses it. */
    TyCmd();

    /** Uses the given tool file as it is. */
    explicit TyCmd (const juce::File& tool);

    ~TyCmd() override;

    /** Starts the thread if needed and makes the next listing due at once. */
    void startDeviceMonitor();

    /** Takes the monitor off the thread (waiting for a listing in progress) and stops it. */
    void stopDeviceMonitor();

    /** Called on the uploading thread when the tool asks for the button on the board and
        goes on waiting for the board's boot loader.
    */
    using ButtonRequestCallback = std::function<void()>;

    /** Flashes the firmware file onto the board with that tag; returns when the tool has
        ended, or has been ended because it ran too long. The tool's output is read while it
        runs; onButtonRequest, when given, is called as soon as the tool asks for the button.
    */
    FirmwareUploadResult upload (const juce::File& firmwareFile, const juce::String& tag,
                                 const ButtonRequestCallback& onButtonRequest = nullptr);

    /** From any thread, when the program is closing: ends the tool of an upload in progress at
        once, and of any upload after it; that upload fails.
    */
    void endUpload();

    /** Makes the monitor report the board at this location as new when it is next listed. */
    void forgetDevice (const juce::String& location);

    /** The module's line at this location hung up: the monitor reports the board as added
        when it is next listed with a usable interface, or as removed when it is gone.
    */
    void forgetLine (const juce::String& location);

    /** Called on the message thread with the boards that appeared and disappeared. */
    void setDevicesChangedCallback (DevicesChangedCallback callback);

    /** Called once, on the message thread, when the tool cannot be started for a listing. */
    void setToolProblemCallback (ToolProblemCallback callback);

    void setUploadTimeout (int milliseconds) { uploadTimeout = milliseconds; }
    void setListingTimeout (int milliseconds);

    juce::File getExecutable() const { return executable; }

    /** What went wrong in the latest upload that did not succeed, for the user: the end of
        the tool's output as the log holds it, or why the tool did not run or end. Empty after a
        success.
    */
    juce::String getLastUploadProblem() const;

    /** The reason the tool gave for refusing the board in the latest upload that did not
        succeed, as the log holds it; empty when it gave none.
    */
    juce::String getLastUploadRefusal() const;

    /** The end of a tool's output as the log holds it (one line, its line ends and other
        controls escaped: nothing in it can pass for a line of its own), at most maxCharacters
        long; "..." stands before it when the start was dropped.
    */
    static juce::String lastWordsOf (const juce::String& output, int maxCharacters = 500);

    /** The reason the tool gave for refusing a board ("Cannot reboot board '<tag>': <reason>"),
        at most 300 characters of it, as the log holds it; empty when the output holds none.
    */
    static juce::String findRefusal (const juce::String& output);

private:
    // First, so that the log file, and with it the data folder, exists before the tool is
    // written there; and last to go.
    juce::SharedResourcePointer<LogHolder> logger;
    juce::File executable;
    ToolProcess uploadProcess;
    std::unique_ptr<DeviceListRunner> runner;
    std::atomic<int> uploadTimeout { uploadTimeoutMs };
    std::atomic<bool> closing { false };
    juce::CriticalSection uploadProblemLock;
    juce::String lastUploadProblem, lastUploadRefusal;

    static juce::File writeEmbeddedTool();
    FirmwareUploadResult runUpload (const juce::String& tag, const juce::String& path, const ButtonRequestCallback& onButtonRequest,
                                    juce::String& problem, juce::String& refusal);

    JUCE_DECLARE_NON_COPYABLE (TyCmd)
};

} // namespace tulo
