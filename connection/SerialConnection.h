#pragma once

#include "connection/LogHolder.h"
#include "connection/SerialPort.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tulo
{

class SerialManager;

/** The text-line layer of the module protocol: opens the board's serial port,
    frames outgoing command and parameter lines, and cuts incoming bytes into lines that it
    dispatches by their first characters to its owner's callbacks.

    Lines sent: "!" command [" " arguments] LF, and "@" text LF; UTF-8, no CR.
    Lines received, dispatched on the message thread by the shared 20 ms poller:
      "!key value" or "!key:value" -> onResponse (key, value)
      "#text"                       -> onLog (text)
      "@..." and ":MODEL..."        -> ignored
      anything else                 -> logged as "SerialConnection:: Unknown Response :" + line
*/
class SerialConnection
{
public:
    SerialConnection();
    ~SerialConnection();

    /** Called for reply lines ("!"), on the message thread. */
    std::function<void (const juce::String& key, const juce::String& value)> onResponse;

    /** Set by the owner; never called. */
    std::function<void (const juce::String&, const juce::String&)> onParameter;

    /** Called with the text after the "#" of module log lines, on the message thread. */
    std::function<void (const juce::String& text)> onLog;

    /** Called once, on the message thread, when the line hangs up under an open connection (the
        board was unplugged or reset); the connection has left the poller by then.
    */
    std::function<void()> onLineClosed;

    /** Handed to every port this connection makes as its error callback; does nothing. */
    std::function<void (const juce::String& place, const juce::String& message)> onError;

    const juce::String commandPrefix { "!" };
    const juce::String parameterPrefix { "@" };
    const juce::String logPrefix { "#" };
    const juce::String modelPrefix { ":MODEL" };

    /** Opens the port at 19200 baud, 8 data bits, no parity, one stop bit, no flow control,
        starts the writer and reader threads and registers with the poller. False when the port
        does not open (no device, not a terminal, or held by another opener).
        Streams still running from an earlier connect are stopped first.
    */
    bool connect (const juce::String& portPath);

    /** Unregisters from the poller, stops the writer, then the reader, and closes the port. */
    void disconnect();

    /** Logs "SerialConnection::sendCommand " + command + " : " + arguments and sends
        "!" + command, or "!" + command + " " + arguments when there are arguments.
    */
    void sendCommand (const juce::String& command, const juce::String& arguments = {});

    /** Sends "@" + text. */
    void sendParameter (const juce::String& text);

    /** Queues the text and an LF as one UTF-8 block; nothing happens when not connected. */
    void writeLine (const juce::String& text);

    /** Dispatches every complete line that is buffered (the poller's step for this connection).
        Stops when a callback disconnected or destroyed this connection, or when it left the
        poller. Logs input dropped by the reader's bounds. A port that the line's hang-up closed
        takes the connection out of the poller and calls onLineClosed.
    */
    void processInput();

    /** Dispatches one received line (see the class comment). */
    void processLine (const juce::String& line);

    //==============================================================================
    /** Whether the streams are running on an open port. */
    bool isConnected() const;

    /** The port, the input and the output stream, or null (for diagnostics and tests; use them
        on the thread that connects and disconnects).
    */
    SerialPort* getPort() const;
    SerialPortInputStream* getInputStream() const;
    SerialPortOutputStream* getOutputStream() const;

    static SerialPortSettings moduleLineSettings() { return { 19200, 8, 0, 0, 0 }; }

private:
    void log (const juce::String& text);
    void stopStreamsAndClosePort();
    void reportDroppedInput (SerialPortInputStream& stream);

    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };
    mutable juce::CriticalSection streamLock; // guards the three pointers below
    int reportedDroppedLines = 0;

    std::unique_ptr<SerialPort> port;
    std::unique_ptr<SerialPortInputStream> inputStream;
    std::unique_ptr<SerialPortOutputStream> outputStream;

    juce::SharedResourcePointer<LogHolder> logger;
    juce::SharedResourcePointer<SerialManager> manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialConnection)
};

//==============================================================================
/** The one shared line poller: a 20 ms timer on the message thread that drains the complete
    lines of every registered connection, in registration order. Shared through
    juce::SharedResourcePointer: the first SerialConnection creates it, the last destroys it.
    The timer runs exactly while at least one connection is registered.

    Registration may come from any thread. A pass works on a snapshot of the list and looks up
    each connection again before it touches it; removeConnection from another thread waits
    until the pass has let go of that connection, so that on its return no pass touches it.
*/
class SerialManager : public juce::Timer
{
public:
    static constexpr int pollIntervalMs = 20;

    SerialManager();
    ~SerialManager() override;

    /** Appends the connection unless it is listed; starts the timer when the list has just
        become one entry long.
    */
    void addConnection (SerialConnection* connection);

    /** Removes every occurrence; stops the timer when the list is empty afterwards. */
    void removeConnection (SerialConnection* connection);

    /** One poll pass. */
    void timerCallback() override;

    bool isRegistered (const SerialConnection* connection) const;
    int getNumConnections() const;

private:
    mutable std::mutex lock;
    std::condition_variable passMoved;
    std::vector<SerialConnection*> connections;
    const SerialConnection* busy = nullptr;
    std::thread::id busyThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialManager)
};

} // namespace tulo
