#include "connection/SerialConnection.h"
#include "connection/PortOpenFailure.h"
#include "connection/SystemError.h"

#include <algorithm>
#include <cstring>

namespace tulo
{

SerialConnection::SerialConnection()
    : onError ([] (const juce::String&, const juce::String&) {})
{
}

SerialConnection::~SerialConnection()
{
    // After this no poll pass touches the connection (a pass in progress on another thread is
    // waited for; one on this thread sees the connection gone through `alive`).
    manager->removeConnection (this);

    onResponse = nullptr;
    onLog = nullptr;
    onLineClosed = nullptr;
    onParameter = nullptr;
    alive->store (false);

    // The members go in reverse order: the poller and the logger are released, then the output
    // stream, the input stream and the port are destroyed (each stream waits for its thread).
}

void SerialConnection::log (const juce::String& text)
{
    logger->logger->logMessage (text);
}

bool SerialConnection::connect (const juce::String& portPath)
{
    log ("SerialConnection::connect to " + portPath);

    // Streams still running from an earlier connect stop before the port they use goes.
    stopStreamsAndClosePort();

    auto newPort = std::make_unique<SerialPort> (portPath, moduleLineSettings(), onError);
    const bool opened = newPort->exists();
    openError = newPort->getOpenError();

    {
        const juce::ScopedLock sl (streamLock);
        std::swap (port, newPort);
    }

    newPort.reset();

    if (! opened)
    {
        if (PortOpenFailure::classify (openError) == PortOpenFailure::Kind::gone)
            log ("SerialConnection:: serial port does not exist.");
        else
            log ("SerialConnection:: serial port did not open: " + SystemError::describe (openError));

        return false;
    }

    log ("SerialConnection:: serial port created.");

    auto out = std::make_unique<SerialPortOutputStream> (port.get());
    auto in = std::make_unique<SerialPortInputStream> (port.get());

    {
        const juce::ScopedLock sl (streamLock);
        outputStream = std::move (out);
        inputStream = std::move (in);
        reportedDroppedLines = 0;
    }

    manager->addConnection (this);
    return true;
}

void SerialConnection::disconnect()
{
    log ("SerialConnection::disconnect");
    stopStreamsAndClosePort();
}

void SerialConnection::stopStreamsAndClosePort()
{
    manager->removeConnection (this);

    std::unique_ptr<SerialPortOutputStream> out;
    std::unique_ptr<SerialPortInputStream> in;

    {
        const juce::ScopedLock sl (streamLock);
        out = std::move (outputStream);
        in = std::move (inputStream);
    }

    // Each waits for its thread; not under the lock, so that senders are not held up.
    out.reset();
    in.reset();

    const juce::ScopedLock sl (streamLock);

    if (port != nullptr)
        port->close();
}

void SerialConnection::sendCommand (const juce::String& command, const juce::String& arguments)
{
    log ("SerialConnection::sendCommand " + command + " : " + arguments);

    if (arguments.isEmpty())
        writeLine (commandPrefix + command);
    else
        writeLine (commandPrefix + command + " " + arguments);
}

void SerialConnection::sendParameter (const juce::String& text)
{
    writeLine (parameterPrefix + text);
}

void SerialConnection::writeLine (const juce::String& text)
{
    const juce::ScopedLock sl (streamLock);

    if (outputStream == nullptr)
        return;

    const auto line = text + "\n";
    const auto* utf8 = line.toRawUTF8();
    outputStream->write (utf8, std::strlen (utf8));
}

void SerialConnection::reportDroppedInput (SerialPortInputStream& stream)
{
    const int dropped = stream.getDroppedLineCount();

    if (dropped == reportedDroppedLines)
        return;

    const int newlyDropped = dropped - reportedDroppedLines;
    reportedDroppedLines = dropped;

    log ("SerialConnection:: Input dropped: " + juce::String (newlyDropped)
         + " line(s) longer than " + juce::String (SerialPortInputStream::maxLineLength)
         + " bytes or beyond the " + juce::String (SerialPortInputStream::maxBufferedBytes)
         + "-byte input buffer (" + juce::String (stream.getDroppedByteCount()) + " bytes dropped in all)");
}

void SerialConnection::processInput()
{
    const auto stillAlive = alive;
    auto* stream = getInputStream();

    if (stream == nullptr)
        return;

    // Only the reader or the writer closes the port under a registered connection: the line
    // hung up. Tell the owner once, so that it does not go on talking to a closed line.
    if (auto* current = getPort(); current != nullptr && ! current->exists())
    {
        log ("SerialConnection:: line closed by the module");
        manager->removeConnection (this);

        if (auto callback = onLineClosed)
            callback();

        return;
    }

    reportDroppedInput (*stream);

    while (stream->containsLineEnd())
    {
        juce::String line;

        // Nothing although an LF is buffered: the reader closed the port; what is left stays.
        if (! stream->readLine (line))
            break;

        processLine (line);

        // The callback may have destroyed or disconnected this connection, or reconnected it.
        if (! stillAlive->load() || getInputStream() != stream || ! manager->isRegistered (this))
            return;
    }
}

void SerialConnection::processLine (const juce::String& received)
{
    static const juce::String whiteSpace (" \t\r\n\v\f");
    const auto line = received.trimCharactersAtStart (whiteSpace).trimCharactersAtEnd (whiteSpace);

    if (line.startsWith (commandPrefix))
    {
        const auto body = line.substring (commandPrefix.length());
        const juce::juce_wchar separator = line.containsChar (' ') ? ' ' : ':';
        const int at = body.indexOfChar (separator);

        const auto key = at < 0 ? body : body.substring (0, at);
        const auto value = at < 0 ? juce::String() : body.substring (at + 1);

        if (auto callback = onResponse)
            callback (key, value);

        return;
    }

    if (line.startsWith (logPrefix) && onLog)
    {
        if (auto callback = onLog)
            callback (line.substring (logPrefix.length()));

        return;
    }

    if (line.startsWith (parameterPrefix) || line.startsWith (modelPrefix))
        return;

    log ("SerialConnection:: Unknown Response :" + line);
}

bool SerialConnection::isConnected() const
{
    const juce::ScopedLock sl (streamLock);
    return inputStream != nullptr && outputStream != nullptr && port != nullptr && port->exists();
}

SerialPort* SerialConnection::getPort() const
{
    const juce::ScopedLock sl (streamLock);
    return port.get();
}

SerialPortInputStream* SerialConnection::getInputStream() const
{
    const juce::ScopedLock sl (streamLock);
    return inputStream.get();
}

SerialPortOutputStream* SerialConnection::getOutputStream() const
{
    const juce::ScopedLock sl (streamLock);
    return outputStream.get();
}

//==============================================================================
SerialManager::SerialManager() = default;

SerialManager::~SerialManager()
{
    stopTimer();
}

void SerialManager::addConnection (SerialConnection* connection)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (std::find (connections.begin(), connections.end(), connection) != connections.end())
        return;

    connections.push_back (connection);

    if (connections.size() == 1)
        startTimer (pollIntervalMs);
}

void SerialManager::removeConnection (SerialConnection* connection)
{
    std::unique_lock<std::mutex> guard (lock);

    connections.erase (std::remove (connections.begin(), connections.end(), connection), connections.end());

    if (connections.empty())
        stopTimer();

    // A pass on another thread that is working on this connection finishes with it first.
    passMoved.wait (guard, [this, connection]
    {
        return busy != connection || busyThread == std::this_thread::get_id();
    });
}

bool SerialManager::isRegistered (const SerialConnection* connection) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::find (connections.begin(), connections.end(), connection) != connections.end();
}

int SerialManager::getNumConnections() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) connections.size();
}

void SerialManager::timerCallback()
{
    // A callback may destroy the last connection, and with it this poller: keep it until the
    // pass is over.
    juce::SharedResourcePointer<SerialManager> keepAlive;

    std::vector<SerialConnection*> snapshot;

    {
        const std::lock_guard<std::mutex> guard (lock);
        snapshot = connections;
    }

    for (auto* connection : snapshot)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            if (std::find (connections.begin(), connections.end(), connection) == connections.end())
                continue;

            busy = connection;
            busyThread = std::this_thread::get_id();
        }

        connection->processInput();

        {
            const std::lock_guard<std::mutex> guard (lock);
            busy = nullptr;
            busyThread = {};
        }

        passMoved.notify_all();
    }
}

} // namespace tulo
