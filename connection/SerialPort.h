#pragma once

#include "connection/SerialLineBuffer.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The byte transport to one module: a serial port, a reader thread that collects
// what arrives into a locked buffer, and a writer thread that drains a locked send buffer.
// These three classes live in the global namespace. The platform calls are POSIX termios: the
// port is a tty device (a USB CDC port such as /dev/ttyACM0, or a pseudo-terminal).
// Nothing here writes to the log.

/** How the line runs. The system only ever uses {19200, 8, 0, 0, 0}. */
struct SerialPortSettings
{
    int baudRate = 19200;
    int dataBits = 8;    ///< its low byte is used: 5, 6, 7 or 8
    int parity = 0;      ///< 0 none, 1 odd, 2 even, 3 space, 4 mark; any other value means none
    int stopBits = 0;    ///< 0 one, 1 one and a half (only with 5 data bits), 2 two; any other value means one
    int flowControl = 0; ///< 0 none, 1 hardware (RTS/CTS), 2 XON/XOFF; any other value means none
};

//==============================================================================
/** One serial port, opened read-write, non-blocking, not as controlling terminal, close-on-exec
    and exclusively (flock LOCK_EX and TIOCEXCL): a port that another opener holds does not open.

    The handle is shared without a lock of the caller's: every user takes a reference
    (getHandle) and tests it; whoever closes the port drops the port's reference, and the file
    descriptor is released when the last user lets go of it, so a thread that is still in a
    system call on it never sees the number reused.
*/
class SerialPort
{
public:
    /** An open descriptor of the port. Releasing the last reference clears the exclusive mode,
        drops the lock and closes the descriptor.
    */
    class Handle
    {
    public:
        explicit Handle (int fileDescriptor) noexcept : fd (fileDescriptor) {}
        ~Handle();

        int get() const noexcept { return fd; }

    private:
        const int fd;
        JUCE_DECLARE_NON_COPYABLE (Handle)
    };

    using HandlePtr = std::shared_ptr<const Handle>;
    using ErrorCallback = std::function<void (const juce::String& place, const juce::String& message)>;

    /** Opens the port and, when it opened, applies the settings (the result is ignored). */
    SerialPort (const juce::String& path, const SerialPortSettings& settings, ErrorCallback errorCallback);
    virtual ~SerialPort();

    /** Sets the cancel mark. Nothing else reads it. */
    virtual void cancel();

    /** Opens the path (closing what this port held before). False when it does not open: no such
        file, no permission, not a terminal device, or held by another opener. Nothing is
        reported then; getOpenError tells which.
    */
    bool open (const juce::String& path);

    /** Why the last open failed, as an errno value: that of the open itself (ENOENT, EACCES,
        EBUSY, ...), ENOTTY for a file that is no terminal, EWOULDBLOCK for a port that another
        opener has locked. 0 after an open that succeeded.
    */
    int getOpenError() const noexcept { return openError.load(); }

    /** Applies the settings as raw termios and raises DTR and RTS. False when the port is closed,
        when the settings name something the platform cannot do, or when the platform did not
        take them.
    */
    bool setConfig (const SerialPortSettings& settings);

    /** Closes the port (the handle becomes null). */
    void close();

    /** Whether the port is open. */
    bool exists() const;

    /** Calls the error callback with (place, message) when one is set. */
    void reportError (const juce::String& place, const juce::String& message);

    /** A reference on the open descriptor, or null when the port is closed. */
    HandlePtr getHandle() const;

    /** The path that was last opened. */
    juce::String getPortPath() const;

    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    friend class SerialPortInputStream;
    friend class SerialPortOutputStream;

    /** Closes the port if it still holds this handle (the line hung up under a stream thread). */
    void closeIfCurrent (const HandlePtr& handle);

    mutable std::mutex handleLock;
    HandlePtr handle;                   // null whenever the port is closed
    std::atomic<bool> cancelled { false };
    std::atomic<int> openError { 0 };
    juce::String portPath;
    ErrorCallback errorCallback;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPort)
};

//==============================================================================
/** Collects every byte the port receives, on its own thread "SerialInThread", into a buffer
    that the message thread reads line by line.

    The buffer is bounded as SerialLineBuffer tells; its drops are counted
    (getDroppedLineCount, getDroppedByteCount) for the connection to log.
*/
class SerialPortInputStream : public juce::InputStream,
                              public juce::ChangeBroadcaster,
                              public juce::Thread
{
public:
    static constexpr int maxLineLength = SerialLineBuffer::maxLineLength;
    static constexpr int maxBufferedBytes = SerialLineBuffer::maxBufferedBytes;
    static constexpr int pollSliceMs = 100;

    /** Starts the reader thread at once. */
    explicit SerialPortInputStream (SerialPort* port);
    ~SerialPortInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;

    /** -1 when there is no port or it is closed (also while bytes are buffered); otherwise up
        to n bytes from the front of the buffer, 0 when it is empty.
    */
    int read (void* destination, int n) override;

    /** The bytes up to the next LF (or, with none buffered, all that is buffered), the LF
        dropped, blanks, tabs, CR, LF, VT and FF trimmed at both ends. Each byte is one
        character: bytes above 127 become the characters U+0080 to U+00FF, NUL bytes are left
        out. Empty when nothing is buffered or the port is closed.
    */
    juce::String readNextLine() override;

    juce::int64 getPosition() override { return 0; }
    bool setPosition (juce::int64) override { return false; }

    /** Calls the port's cancel when the port is open. */
    virtual void cancel();

    void run() override;

    //==============================================================================
    /** Like readNextLine, but false (and nothing taken) when the port is closed or nothing is
        buffered, so that an empty line can be told from no line.
    */
    bool readLine (juce::String& line);

    /** Whether an LF is buffered. */
    bool containsLineEnd();

    int getDroppedLineCount() const noexcept { return lines.getDroppedLineCount(); }
    juce::int64 getDroppedByteCount() const noexcept { return lines.getDroppedByteCount(); }

    /** 0 no change messages, 1 one when a chunk holds the notify byte, 2 one for every chunk. */
    std::atomic<int> notifyMode { 0 };
    std::atomic<char> notifyByte { 0 };

private:
    void append (const char* data, int n);
    juce::String takeLine (bool requireLineEnd, bool& gotOne);

    SerialPort* port;
    SerialLineBuffer lines;
    juce::CriticalSection bufferLock;   // guards lines

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortInputStream)
};

//==============================================================================
/** Queues bytes for the port and sends them on its own thread "SerialOutThread": at most
    maxWriteSize bytes per write, in order, each byte exactly once, waiting at most
    maxWriteWaitMs for the line to take them before trying again.
*/
class SerialPortOutputStream : public juce::OutputStream,
                               public juce::Thread
{
public:
    static constexpr int maxWriteSize = 128;
    static constexpr int idleSliceMs = 100;
    static constexpr int maxWriteWaitMs = 1000;

    /** Starts the writer thread at once. */
    explicit SerialPortOutputStream (SerialPort* port);
    ~SerialPortOutputStream() override;

    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return -1; }

    /** False when there is no port or it is closed; otherwise queues the bytes and returns true
        (a write of 0 bytes queues nothing). The bytes leave on the writer thread.
    */
    bool write (const void* data, size_t n) override;

    /** Calls the port's cancel when the port is open. */
    virtual void cancel();

    void run() override;

    /** Bytes queued and not yet taken by the line. */
    int getPendingCount() const;

    /** How many writes the thread has made, and the largest of them (for tests). */
    int getWriteCount() const noexcept { return writeCount.load(); }
    int getLargestWrite() const noexcept { return largestWrite.load(); }

    /** The first writes the thread made: bytes offered and bytes the line took (for tests). */
    struct WriteRecord { int offered, taken; };
    std::vector<WriteRecord> getWriteLog() const;
    static constexpr size_t writeLogSize = 256;

    juce::WaitableEvent dataReady;

private:
    SerialPort* port;
    int bufferCount = 0;
    juce::MemoryBlock buffer;
    mutable juce::CriticalSection bufferLock;

    std::atomic<int> writeCount { 0 };
    std::atomic<int> largestWrite { 0 };
    std::vector<WriteRecord> writeLog; // guarded by bufferLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SerialPortOutputStream)
};
