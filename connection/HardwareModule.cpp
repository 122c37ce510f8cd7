/*
 * Drives one board's serial link through its handshake and on to commands. connect() opens the
 * line and sends the greeting, and replies come back through handleResponse. connectionState moves
 * between connecting, connected, timedOut and loaderMode, and timed-out, connected and connecting
 * changes are published on the state observable. A shared HandshakeTimeout marks an attempt timed
 * out when no matching reply arrives in time. Once the module is connected, replies go out on the
 * response observable, and eeprom replies also update the stored-options tree that writeOption
 * keeps in step.
 */
#include "connection/HardwareModule.h"

#include "connection/ModuleIds.h"
#include "connection/SerialCommands.h"
#include "connection/SerialResponses.h"

#include <locale>
#include <sstream>

namespace tulo
{

// Held in a shared_ptr so that a running callback can keep itself alive while the module is
// destroyed. Every member locks one recursive mutex, because a subscriber that destroys the module
// from inside the callback re-enters detach() on the same thread.
class HardwareModule::HandshakeTimeout : private juce::Timer,
                                         public std::enable_shared_from_this<HandshakeTimeout>
{
public:
    explicit HandshakeTimeout (HardwareModule& m) : module (&m) {}

    ~HandshakeTimeout() override { stop(); }

    void start()
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        startedAt = juce::Time::getMillisecondCounter();
        startTimer (handshakeTimeoutMs);
    }

    void stop()
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        stopTimer();
    }

    /** After this, a call that is already on its way finds no module. */
    void detach()
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        stopTimer();
        module = nullptr;
    }

private:
    void timerCallback() override
    {
        // The module may be destroyed by a subscriber of the time-out; this stays until the end.
        const auto keepAlive = shared_from_this();
        const std::lock_guard<std::recursive_mutex> lock (mutex);

        // A call taken from the queue just before a new attempt restarted the timer belongs to
        // the earlier attempt: the new one keeps its whole time.
        if (juce::Time::getMillisecondCounter() - startedAt < (juce::uint32) handshakeTimeoutMs / 2)
            return;

        // The timer repeats until stopped, so a call turned away above leaves it running and the
        // time-out comes one period later. With a 4000 ms time-out, for example, a call 1500 ms
        // after start() is ignored. The unsigned subtraction stays right when the counter wraps.
        stopTimer();

        if (module != nullptr)
            module->handshakeTimedOut();
    }

    std::recursive_mutex mutex;
    HardwareModule* module;
    juce::uint32 startedAt = 0;
};

HardwareModule::HardwareModule (juce::ValueTree stateToUse, juce::UndoManager* undoManagerToUse, const BoardDevice& board)
    : ValueTreeWrapper (stateToUse, undoManagerToUse),
      handshakeTimeout (std::make_shared<HandshakeTimeout> (*this)),
      moduleProperties (ModuleIds::MODULE_PROPERTIES),
      device (board)
{
    // The three flags live in the state tree with these defaults, so they change through the tree
    // and its undo manager.
    changingFirmware.referTo (state, ModuleIds::changingFirmware, undoManager, false);
    sendingBankPresets.referTo (state, ModuleIds::sendingBankPresets, undoManager, false);
    connectionState.referTo (state, ModuleIds::connectionState, undoManager, ConnectionState::connecting);

    // Each construction appends a new MODULE_PROPERTIES child, and this module reads and writes
    // only that child.
    state.appendChild (moduleProperties, undoManager);

    // Parameter lines from the board are dropped.
    connection.onResponse = [this] (const juce::String& key, const juce::String& value) { handleResponse (key, value); };
    connection.onLog = [this] (const juce::String& text) { handleLog (text); };
    connection.onLineClosed = [this] { handleLineClosed(); };
    connection.onParameter = [] (const juce::String&, const juce::String&) {};
}

HardwareModule::~HardwareModule()
{
    // A time-out that is running now finishes first; none fires later.
    handshakeTimeout->detach();

    // Off the message thread a time-out call may have left the timer queue without having
    // reached the timer yet: the timer goes on the message thread, after any such call.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        juce::MessageManager::callAsync ([timeout = std::move (handshakeTimeout)] {});

    log ("HardwareModule::Destroy Module. ");
}

void HardwareModule::log (const juce::String& text)
{
    logger->logger->logMessage (text);
}

//==============================================================================
bool HardwareModule::connect()
{
    log ("HardwareModule::connect " + device.location);
    // A timer left over from an earlier attempt is stopped first, so it cannot mark this attempt
    // timed out.
    cancelHandshakeTimeout();

    // A board listing its HalfKay boot loader gets no serial line. Its state becomes loaderMode
    // without being published.
    if (device.hasInterface ("HalfKay"))
    {
        log ("HardwareModule:: set to loader mode");
        connectionState = ConnectionState::loaderMode;
        return false;
    }

    connectionState = ConnectionState::connecting;

    // getInterfacePath throws std::runtime_error for a board with no Serial interface. When the
    // open fails, the state stays connecting and no timer runs.
    if (! connection.connect (device.getInterfacePath ("Serial")))
    {
        log ("HardwareModule:: serial connect failed for " + device.location);
        return false;
    }

    // The timer starts only once the line is open and before the greeting goes out, so it covers
    // the whole wait for replies.
    handshakeTimeout->start();
    log ("HardwareModule:: serial connected to device with tag " + device.tag);
    handshake.reset();
    connection.sendCommand (SerialCommands::zdravo, {});
    return true;
}

void HardwareModule::cancelHandshakeTimeout()
{
    handshakeTimeout->stop();
}

void HardwareModule::handshakeTimedOut()
{
    // A call is ignored once the handshake is complete or the state has left connecting, so
    // timedOut is published at most once per attempt.
    if (handshake.isComplete() || connectionState.get() != ConnectionState::connecting)
        return;

    log ("HardwareModule::Handshake Timed out");
    connectionState = ConnectionState::timedOut;
    publish (ConnectionState::timedOut);
}

void HardwareModule::disconnect()
{
    log ("HardwareModule::Disconnect");
    cancelHandshakeTimeout();

    // A loader-mode module never opened its line, so only other states close it. The state then
    // becomes connecting and is published even if it already was connecting.
    if (connectionState.get() != ConnectionState::loaderMode)
        connection.disconnect();

    connectionState = ConnectionState::connecting;
    publish (ConnectionState::connecting);
}

void HardwareModule::publish (ConnectionState s)
{
    connectionStateSubject.get_subscriber().on_next (s);
}

//==============================================================================
void HardwareModule::handleResponse (const juce::String& key, const juce::String& value)
{
    // The cpu, audiomem and blocks figures are stored in every state, and they are neither logged
    // nor published.
    if (key.equalsIgnoreCase (SerialResponses::cpu))
    {
        cpu = TuloModel::integerValue (value);
        return;
    }

    if (key.equalsIgnoreCase (SerialResponses::audiomem))
    {
        audiomem = TuloModel::integerValue (value);
        return;
    }

    if (key.equalsIgnoreCase (SerialResponses::blocks))
    {
        blocks = TuloModel::integerValue (value);
        return;
    }

    const auto current = connectionState.get();

    log ("Device Response:: " + device.getSerialPath() + "(" + juce::String ((int) current) + ") : "
         + key + " -> " + value);

    if (current == ConnectionState::connected)
    {
        log ("HardwareModule::CMD:" + key + " -> " + value);

        // The value is stored under its address as the property name. For example, "3:12" sets
        // property "3" to 12, while "3:12:5" or ":12" change nothing; the reply is published
        // either way.
        if (key.equalsIgnoreCase (SerialResponses::eeprom) && value.containsChar (':'))
        {
            // Split at every ":", empty pieces included: exactly "address:value" counts.
            const int at = value.indexOfChar (':');
            const auto address = value.substring (0, at);
            const auto rest = value.substring (at + 1);

            if (! rest.containsChar (':') && address.isNotEmpty())
                moduleProperties.setProperty (juce::Identifier (address), TuloModel::integerValue (rest), undoManager);
        }

        responseSubject.get_subscriber().on_next ({ key, value });
        return;
    }

    // Replies in every state but connected, timedOut included, are offered to the handshake until
    // it completes, so a late matching reply still moves a timed-out module to connected.
    if (! handshake.isComplete() && handshake.messageMatched (key, value))
    {
        cancelHandshakeTimeout();
        model.setHandshakeInfo (handshake.getReplies());

        // Without a drum type of ours there is nothing to show, flash or remember: the module
        // fails as a time-out does.
        if (! TuloModel::isTypeName (model.type))
        {
            // An unknown type ends as timedOut and leaves handshakeComplete false, though the
            // replies are already in the model.
            log ("HardwareModule::Handshake without a known drum type: " + model.type);
            connectionState = ConnectionState::timedOut;
            publish (ConnectionState::timedOut);
            return;
        }

        connectionState = ConnectionState::connected;
        publish (ConnectionState::connected);
        log ("HardwareModule::Handshake Complete for " + model.type);
        // connect and disconnect leave this set, so isHandshakeComplete() still reports true after
        // a later disconnect.
        handshakeComplete = true;
    }
}

void HardwareModule::handleLog (const juce::String& text)
{
    log ("HardwareModule::log::" + device.tag + ": " + text);
}

void HardwareModule::handleLineClosed()
{
    log ("HardwareModule::Line closed " + device.location);
    // Every line close closes the connection, but only a connected module falls back to connecting
    // and publishes it. A module that is still connecting keeps its timer running, so it can still
    // time out.
    connection.disconnect();

    if (connectionState.get() == ConnectionState::connected)
    {
        connectionState = ConnectionState::connecting;
        publish (ConnectionState::connecting);
    }
}

//==============================================================================
int HardwareModule::eepromAddressForOption (int option)
{
    // Options 0 to 3 map to addresses 0, 2, 3 and 4. Any other option gives 255, which writeOption
    // treats as no address.
    switch (option)
    {
        case 0: return 0;
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 255;
    }
}

void HardwareModule::requestEeprom (int option)
{
    connection.sendCommand (SerialCommands::eeprom, juce::String (eepromAddressForOption (option)));
}

void HardwareModule::writeOption (const OptionSetting& setting)
{
    // Option 1 is written as 7 when on and 0 when off, so option 1 with value 2 sends "2:7". Other
    // options send their value as given.
    const int value = setting.option == 1 ? (setting.value > 0 ? 7 : 0) : setting.value;
    const int address = eepromAddressForOption (setting.option);
    connection.sendCommand (SerialCommands::eepromW, juce::String (address) + ":" + juce::String (value));

    // The stored-options tree is what the options page shows: it holds what the module now
    // stores, as a later "eeprom" read would report it. Nothing was sent when not connected.
    if (address != eepromAddressForOption (-1) && isConnected())
        moduleProperties.setProperty (juce::Identifier (juce::String (address)), value, undoManager);
}

void HardwareModule::trigger()
{
    connection.sendCommand (SerialCommands::trigger, {});
}

void HardwareModule::save (int slot)
{
    connection.sendCommand (SerialCommands::save, juce::String (slot));
}

void HardwareModule::sendCommand (const juce::String& command, const juce::String& arguments)
{
    connection.sendCommand (command, arguments);
}

juce::String HardwareModule::formatParameterValue (float value)
{
    std::ostringstream text;
    // The classic locale keeps a point as the decimal separator whatever the user's locale. Six
    // significant digits turn 0.1234567f into "0.123457".
    text.imbue (std::locale::classic());
    text.precision (6);
    text << static_cast<double> (value);
    return juce::String (text.str());
}

void HardwareModule::sendParam (std::pair<int, float> parameter)
{
    // For example, {12, 0.5f} sends param100 followed by " 12:0.5", through sendParameter rather
    // than sendCommand.
    connection.sendParameter (SerialCommands::param100 + " " + juce::String (parameter.first) + ":"
                              + formatParameterValue (parameter.second));
}

//==============================================================================
rx::observable<ConnectionState> HardwareModule::getConnectionStateObservable() const
{
    return connectionStateSubject.get_observable();
}

rx::observable<HardwareModule::Response> HardwareModule::getResponseObservable() const
{
    return responseSubject.get_observable();
}

ConnectionState HardwareModule::getConnectionState() const { return connectionState.get(); }
bool HardwareModule::isConnected() const { return connectionState.get() == ConnectionState::connected; }
bool HardwareModule::isTimedOut() const { return connectionState.get() == ConnectionState::timedOut; }
bool HardwareModule::isInLoaderMode() const { return connectionState.get() == ConnectionState::loaderMode; }
bool HardwareModule::isHandshakeComplete() const { return handshakeComplete; }

bool HardwareModule::isChangingFirmware() const { return changingFirmware.get(); }
bool HardwareModule::isSendingBankPresets() const { return sendingBankPresets.get(); }
void HardwareModule::setChangingFirmware (bool busy) { changingFirmware = busy; }
void HardwareModule::setSendingBankPresets (bool busy) { sendingBankPresets = busy; }

juce::ValueTree HardwareModule::getProperties() const { return moduleProperties; }

int HardwareModule::getFirmware() const { return model.firmware; }
int HardwareModule::getVersion() const { return model.version; }
juce::String HardwareModule::getType() const { return model.type; }
bool HardwareModule::hasSdCard() const { return model.sd; }
juce::String HardwareModule::getTypeCode() const { return model.getTypeCode(); }

int HardwareModule::getUpgradeVersion() const { return upgradeVersion; }
void HardwareModule::setUpgradeVersion (int version) { upgradeVersion = version; }

bool HardwareModule::isRecognised() const { return recognised; }
void HardwareModule::setRecognised() { recognised = true; }

juce::String HardwareModule::getKnownType() const { return knownType; }
void HardwareModule::setKnownType (const juce::String& type) { knownType = type; }

// A module that was recognised once but is now timed out or in its boot loader awaits a reset.
// getStandingType then reports the type given to setKnownType instead of the model's.
bool HardwareModule::awaitsReset() const { return (isTimedOut() || isInLoaderMode()) && isRecognised(); }
juce::String HardwareModule::getStandingType() const { return awaitsReset() ? knownType : getType(); }

const BoardDevice& HardwareModule::getDevice() const { return device; }
SerialConnection& HardwareModule::getConnection() { return connection; }
const TuloModel& HardwareModule::getModel() const { return model; }
const ModuleHandshake& HardwareModule::getHandshake() const { return handshake; }

bool HardwareModule::operator== (const HardwareModule& other) const
{
    // Two modules are the same board when their locations match in any letter case; tag and serial
    // are not compared.
    return device.location.equalsIgnoreCase (other.device.location);
}

} // namespace tulo
