#pragma once

#include "connection/BoardDevice.h"
#include "connection/ConnectionState.h"
#include "connection/LogHolder.h"
#include "connection/ModuleHandshake.h"
#include "connection/OptionSetting.h"
#include "connection/SerialConnection.h"
#include "connection/TuloModel.h"
#include "connection/ValueTreeWrapper.h"

#include "rx/Observable.h"
#include "rx/Subject.h"

#include <memory>
#include <mutex>
#include <utility>

namespace tulo
{

/** One drum module: its board, its state tree with the connection state and the
    two busy marks, its serial connection, its handshake, its model record, its stored options
    and its streams of connection states and replies.

    State tree (made by the caller, named after the board's location): the properties
    "changingFirmware", "sendingBankPresets", "connectionState" and, as its last child, the
    "MODULE_PROPERTIES" tree with one int property per option address ("0", "2", "3", "4").

    Threads: replies, module log lines, the handshake and its time-out run on the message thread;
    connect may also run on the firmware upload thread; commands run on whichever thread sends.
*/
class HardwareModule : public ValueTreeWrapper
{
public:
    using Response = std::pair<juce::String, juce::String>;

    static constexpr int handshakeTimeoutMs = 4000;

    /** Binds the busy marks and the connection state to the tree (defaults false, false, 0)
        and appends a new "MODULE_PROPERTIES" child. Nothing is logged or sent.
    */
    HardwareModule (juce::ValueTree state, juce::UndoManager* undoManager, const BoardDevice& board);

    /** Logs "HardwareModule::Destroy Module. "; stops the serial threads; publishes nothing.
        A pending handshake time-out is cancelled.
    */
    ~HardwareModule() override;

    //==============================================================================
    /** A board with a "HalfKay" interface: loader mode (6), false, no port. Otherwise: state 0,
        opens the "Serial" interface's port (throws "Interface not found" when the board has
        none), arms the 4000 ms handshake time-out of this attempt and sends "zdravo". False
        when the port does not open. The time-out of an earlier attempt is cancelled either way.
    */
    bool connect();

    /** Cancels a pending handshake time-out, closes the serial connection (unless in loader
        mode) and publishes 0.
    */
    void disconnect();

    // A line that hangs up under a connected module (unplugged, reset) closes the connection
    // and publishes 0 at once; during the handshake it is left to the time-out.

    //==============================================================================
    /** "eeprom" with the option's address. */
    void requestEeprom (int option);

    /** "eepromW" with address ":" value; option 1 sends 7 for a value above 0, else 0. While
        connected, the value sent also becomes the stored option in "MODULE_PROPERTIES".
    */
    void writeOption (const OptionSetting& setting);

    /** "trigger", no argument (locate). */
    void trigger();

    /** "save" with the slot number. */
    void save (int slot);

    /** Any command, passed through unchanged. */
    void sendCommand (const juce::String& command, const juce::String& arguments = {});

    /** The parameter line "@100 " index ":" value, the value in %g form (six significant
        digits, classic locale).
    */
    void sendParam (std::pair<int, float> parameter);
    void sendParam (int index, float value) { sendParam (std::make_pair (index, value)); }

    //==============================================================================
    rx::observable<ConnectionState> getConnectionStateObservable() const;
    rx::observable<Response> getResponseObservable() const;

    ConnectionState getConnectionState() const;
    bool isConnected() const;
    bool isTimedOut() const;
    bool isInLoaderMode() const;
    bool isHandshakeComplete() const;

    bool isChangingFirmware() const;
    bool isSendingBankPresets() const;
    void setChangingFirmware (bool busy);
    void setSendingBankPresets (bool busy);

    /** The "MODULE_PROPERTIES" tree itself (a handle, not a copy). */
    juce::ValueTree getProperties() const;

    int getFirmware() const;
    int getVersion() const;
    juce::String getType() const;
    bool hasSdCard() const;

    /** The model record's type code; throws "Model Type is not yet set" or "Unknown model type. ". */
    juce::String getTypeCode() const;

    int getUpgradeVersion() const;
    void setUpgradeVersion (int version);

    bool isRecognised() const;
    void setRecognised();

    juce::String getKnownType() const;
    void setKnownType (const juce::String& type);

    /** Whether the module waits to be reset to its remembered type: it timed out or sits in
        its boot loader, and it was recognised.
    */
    bool awaitsReset() const;

    /** The drum type the module stands for: its remembered type while it awaits a reset,
        else its own.
    */
    juce::String getStandingType() const;

    const BoardDevice& getDevice() const;
    SerialConnection& getConnection();
    const TuloModel& getModel() const;
    const ModuleHandshake& getHandshake() const;

    int getCpu() const { return cpu; }
    int getBlocks() const { return blocks; }
    int getAudiomem() const { return audiomem; }

    /** The two boards' locations are equal, ignoring case. */
    bool operator== (const HardwareModule& other) const;
    bool operator!= (const HardwareModule& other) const { return ! operator== (other); }

    /** Option index to stored address: 0 -> 0, 1 -> 2, 2 -> 3, 3 -> 4, any other -> 255. */
    static int eepromAddressForOption (int option);

    /** A parameter value as it is sent: %g with six significant digits, "." as decimal point. */
    static juce::String formatParameterValue (float value);

    /** The reply handler (the connection's onResponse). A handshake that completes without a
        drum type this program knows fails like a time-out (state 5, published).
    */
    void handleResponse (const juce::String& key, const juce::String& value);

private:
    /** The handshake time-out of the current connection attempt. A new attempt restarts it;
        a disconnect and the module's destruction stop it, so nothing is left in the timer queue.
    */
    class HandshakeTimeout;

    void log (const juce::String& text);
    void handleLog (const juce::String& text);
    void handleLineClosed();
    void handshakeTimedOut();
    void cancelHandshakeTimeout();
    void publish (ConnectionState state);

    std::shared_ptr<HandshakeTimeout> handshakeTimeout;

    rx::subjects::subject<Response> responseSubject;
    rx::subjects::subject<ConnectionState> connectionStateSubject;
    juce::CachedValue<bool> changingFirmware;
    juce::CachedValue<bool> sendingBankPresets;
    juce::CachedValue<ConnectionState> connectionState;
    juce::ValueTree moduleProperties;
    juce::String knownType;

public:
    // Named fields that the layers above reach directly.
    BoardDevice device;
    ModuleHandshake handshake;
    SerialConnection connection;
    TuloModel model;

private:
    int cpu = 0;
    int blocks = 0;
    int audiomem = 0;
    int upgradeVersion = 0;
    bool handshakeComplete = false;
    bool recognised = false;
    juce::SharedResourcePointer<LogHolder> logger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HardwareModule)
};

} // namespace tulo
