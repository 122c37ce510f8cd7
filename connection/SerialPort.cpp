/*
 * Opens a terminal device for exclusive use, sets its line from SerialPortSettings through
 * termios, and runs one reader thread and one writer thread over it. The descriptor lives in a
 * shared Handle whose destructor releases exclusivity, the lock and the descriptor. Each thread
 * copies the handle pointer on every pass, so a close from elsewhere keeps the descriptor open
 * until that pass ends. A thread that sees the line hang up closes only the handle it holds. The
 * reader feeds a SerialLineBuffer under bufferLock. The writer drains the byte buffer that write
 * fills, in blocks of at most maxWriteSize.
 */
#include "connection/SerialPort.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Finds the termios code for a rate by exact match; a rate that has no Bxxx constant on this
// platform, e.g. 250000, is refused.
bool speedFor (int baudRate, speed_t& speed)
{
    struct Entry { int rate; speed_t code; };

    static const Entry table[] = {
        { 50, B50 }, { 75, B75 }, { 110, B110 }, { 134, B134 }, { 150, B150 }, { 200, B200 },
        { 300, B300 }, { 600, B600 }, { 1200, B1200 }, { 1800, B1800 }, { 2400, B2400 },
        { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 }, { 38400, B38400 },
        { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 },
#ifdef B460800
        { 460800, B460800 },
#endif
#ifdef B500000
        { 500000, B500000 },
#endif
#ifdef B576000
        { 576000, B576000 },
#endif
#ifdef B921600
        { 921600, B921600 },
#endif
#ifdef B1000000
        { 1000000, B1000000 },
#endif
#ifdef B1152000
        { 1152000, B1152000 },
#endif
#ifdef B1500000
        { 1500000, B1500000 },
#endif
#ifdef B2000000
        { 2000000, B2000000 },
#endif
#ifdef B2500000
        { 2500000, B2500000 },
#endif
#ifdef B3000000
        { 3000000, B3000000 },
#endif
#ifdef B3500000
        { 3500000, B3500000 },
#endif
#ifdef B4000000
        { 4000000, B4000000 },
#endif
    };

    for (const auto& e : table)
    {
        if (e.rate == baudRate)
        {
            speed = e.code;
            return true;
        }
    }

    return false;
}

/** The termios record for the settings, starting from the port's current one; false when the
    settings ask for something that this platform cannot do.
*/
bool buildTermios (const SerialPortSettings& settings, termios& t)
{
    speed_t speed {};

    if (! speedFor (settings.baudRate, speed))
        return false;

    // cfmakeraw turns off echo, canonical input and output processing, so bytes pass unchanged;
    // the switches below then set only the framing.
    cfmakeraw (&t);

    if (cfsetispeed (&t, speed) != 0 || cfsetospeed (&t, speed) != 0)
        return false;

    // Every framing bit is cleared first, so each setting starts from none rather than from
    // whatever the port had before.
    t.c_cflag &= ~(tcflag_t) (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    t.c_cflag &= ~(tcflag_t) CMSPAR;
#endif
    t.c_iflag &= ~(tcflag_t) (INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);

    // Only the low byte counts; e.g. 0x108 is taken as 8.
    const int dataBits = settings.dataBits & 0xff;

    switch (dataBits)
    {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        case 8: t.c_cflag |= CS8; break;
        default: return false;
    }

    switch (settings.parity)
    {
        // Parity 1 is odd and 2 is even; each also turns on parity checking of input.
        case 1: t.c_cflag |= PARENB | PARODD; t.c_iflag |= INPCK; break;
        case 2: t.c_cflag |= PARENB; t.c_iflag |= INPCK; break;
#ifdef CMSPAR
        // CMSPAR fixes the parity bit: 3, without PARODD, gives space parity, and 4, with it,
        // gives mark parity.
        case 3: t.c_cflag |= PARENB | CMSPAR; t.c_iflag |= INPCK; break;
        case 4: t.c_cflag |= PARENB | PARODD | CMSPAR; t.c_iflag |= INPCK; break;
#else
        case 3:
        case 4: return false;
#endif
        // 0 or any unlisted value leaves parity off.
        default: break;
    }

    switch (settings.stopBits)
    {
        case 1:
            // POSIX has no 1.5 stop bits; a UART gives them for CSTOPB with 5 data bits, and with
            // more data bits they are no valid setting (as on Windows).
            if (dataBits != 5)
                return false;
            t.c_cflag |= CSTOPB;
            break;
        // 2 gives two stop bits; 0 or any unlisted value leaves one.
        case 2: t.c_cflag |= CSTOPB; break;
        default: break;
    }

    switch (settings.flowControl)
    {
        // 1 is hardware RTS/CTS flow control, and 2 is software flow control in both directions
        // with the standard start and stop characters.
        case 1: t.c_cflag |= CRTSCTS; break;
        case 2:
            t.c_iflag |= IXON | IXOFF;
            t.c_cc[VSTART] = 0x11;
            t.c_cc[VSTOP] = 0x13;
            break;
        default: break;
    }

    // CLOCAL ignores the modem status lines, so the port works without carrier detect, and CREAD
    // enables the receiver.
    t.c_cflag |= CREAD | CLOCAL;
    // A read returns as soon as one byte is there; the descriptor stays nonblocking, so poll does
    // the waiting.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return true;
}

bool sameLine (const termios& wanted, const termios& got)
{
    // Only the bits that buildTermios sets, plus the two speeds, are compared.
    tcflag_t cflagMask = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD | CLOCAL;
#ifdef CMSPAR
    cflagMask |= CMSPAR;
#endif
    const tcflag_t iflagMask = IXON | IXOFF | INPCK;

    return (wanted.c_cflag & cflagMask) == (got.c_cflag & cflagMask)
        && (wanted.c_iflag & iflagMask) == (got.c_iflag & iflagMask)
        && cfgetispeed (&wanted) == cfgetispeed (&got)
        && cfgetospeed (&wanted) == cfgetospeed (&got);
}

/** poll() on one descriptor, repeated after a signal; returns the events or -1. */
int pollOne (int fd, short events, int timeoutMs)
{
    pollfd p { fd, events, 0 };

    for (;;)
    {
        const int r = ::poll (&p, 1, timeoutMs);

        if (r > 0)
            return p.revents;

        if (r == 0)
            return 0;

        // A signal broke the wait, so poll runs again with the full timeout.
        if (errno != EINTR)
            return -1;
    }
}

// Events after which the descriptor carries no more data; either thread closes the port on any of
// them.
constexpr short lineGoneEvents = POLLHUP | POLLERR | POLLNVAL;
} // namespace

//==============================================================================
SerialPort::Handle::~Handle()
{
    ::ioctl (fd, TIOCNXCL);
    ::flock (fd, LOCK_UN);
    ::close (fd);
}

SerialPort::SerialPort (const juce::String& path, const SerialPortSettings& settings, ErrorCallback callback)
    : errorCallback (std::move (callback))
{
    // Configures only after a successful open; otherwise exists() is false and the errno is kept
    // in openError.
    if (open (path))
        setConfig (settings);
}

SerialPort::~SerialPort()
{
    close();
}

void SerialPort::cancel()
{
    cancelled = true;
}

bool SerialPort::open (const juce::String& path)
{
    cancelled = false;
    // Any earlier handle is dropped first; a thread that still holds a copy keeps that descriptor
    // open until it lets go.
    close();
    portPath = path;

    openError = 0;
    // O_NONBLOCK keeps open from waiting for carrier and makes reads and writes nonblocking for
    // the poll loops; O_NOCTTY keeps the tty from becoming the controlling terminal; O_CLOEXEC
    // keeps it out of child processes.
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        openError = errno;
        return false;
    }

    // Only a terminal device is a port; an exclusive lock that somebody else holds means the
    // port belongs to another opener.
    const bool terminal = ::isatty (fd) != 0;

    if (! terminal || ::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        // A non-terminal is reported as ENOTTY; a failed flock keeps its own errno.
        openError = terminal ? errno : ENOTTY;
        ::close (fd);
        return false;
    }

    // From here on the Handle owns fd, so any later early exit still unlocks and closes it.
    auto opened = std::make_shared<const Handle> (fd);

    // Later opens of the device fail (except for a privileged opener).
    if (::ioctl (fd, TIOCEXCL) != 0)
        reportError ("SerialPort::open", "TIOCEXCL error");

    {
        const std::lock_guard<std::mutex> lock (handleLock);
        // The handle is published only after the checks have passed, so no thread sees a
        // descriptor that lacks the lock.
        handle = std::move (opened);
    }

    return true;
}

bool SerialPort::setConfig (const SerialPortSettings& settings)
{
    const auto h = getHandle();

    if (h == nullptr)
        return false;

    termios t {};

    // Starts from the port's present settings, so fields that buildTermios leaves alone keep their
    // values.
    if (::tcgetattr (h->get(), &t) != 0)
        return false;

    if (! buildTermios (settings, t))
        return false;

    if (::tcsetattr (h->get(), TCSANOW, &t) != 0)
        return false;

    // tcsetattr succeeds when any part was taken: read it back to see that all of it was.
    termios applied {};

    if (::tcgetattr (h->get(), &applied) != 0 || ! sameLine (t, applied))
        return false;

    // DTR and RTS held on; a pseudo-terminal has no modem lines and refuses, which is fine.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl (h->get(), TIOCMBIS, &lines);
    return true;
}

void SerialPort::close()
{
    HandlePtr old;

    {
        const std::lock_guard<std::mutex> lock (handleLock);
        // The old handle is released after the lock is left, so the descriptor closes outside
        // handleLock, or later if a thread still holds a copy.
        old.swap (handle);
    }
}

void SerialPort::closeIfCurrent (const HandlePtr& h)
{
    HandlePtr old;

    {
        const std::lock_guard<std::mutex> lock (handleLock);

        // Only the handle the caller saw is dropped; a handle from a later open stays.
        if (handle == h)
            old.swap (handle);
    }
}

bool SerialPort::exists() const
{
    const std::lock_guard<std::mutex> lock (handleLock);
    return handle != nullptr;
}

SerialPort::HandlePtr SerialPort::getHandle() const
{
    const std::lock_guard<std::mutex> lock (handleLock);
    return handle;
}

juce::String SerialPort::getPortPath() const
{
    return portPath;
}

void SerialPort::reportError (const juce::String& place, const juce::String& message)
{
    if (errorCallback)
        errorCallback (place, message);
}

//==============================================================================
SerialPortInputStream::SerialPortInputStream (SerialPort* portToUse)
    : juce::Thread ("SerialInThread"), port (portToUse)
{
    startThread();
}

SerialPortInputStream::~SerialPortInputStream()
{
    signalThreadShouldExit();
    cancel();

    // Waits 5 s and then without limit, so the thread has ended before the object goes.
    if (! waitForThreadToExit (5000))
        waitForThreadToExit (-1);
}

juce::int64 SerialPortInputStream::getTotalLength()
{
    const juce::ScopedLock sl (bufferLock);
    // Counts buffered bytes, not lines: lines is the byte buffer and size() returns its byte
    // count.
    return lines.size();
}

bool SerialPortInputStream::isExhausted()
{
    return getTotalLength() == 0;
}

int SerialPortInputStream::read (void* destination, int n)
{
    if (port == nullptr || ! port->exists())
        return -1;

    const juce::ScopedLock sl (bufferLock);
    return lines.read (destination, n);
}

juce::String SerialPortInputStream::takeLine (bool requireLineEnd, bool& gotOne)
{
    gotOne = false;

    // Once the port has closed, nothing more is handed out, even when bytes are still buffered.
    if (port == nullptr || ! port->exists())
        return {};

    juce::String line;
    const juce::ScopedLock sl (bufferLock);
    gotOne = lines.takeLine (line, requireLineEnd);
    return line;
}

juce::String SerialPortInputStream::readNextLine()
{
    bool gotOne = false;
    return takeLine (false, gotOne);
}

bool SerialPortInputStream::readLine (juce::String& line)
{
    bool gotOne = false;
    // requireLineEnd is false, so with no LF buffered the partial tail comes out as a line;
    // processInput calls this only after containsLineEnd.
    line = takeLine (false, gotOne);
    return gotOne;
}

bool SerialPortInputStream::containsLineEnd()
{
    const juce::ScopedLock sl (bufferLock);
    return lines.containsLineEnd();
}

void SerialPortInputStream::cancel()
{
    if (port != nullptr && port->exists())
        port->cancel();
}

void SerialPortInputStream::append (const char* data, int n)
{
    // Mode 1 sends a change message only when the kept bytes hold notifyByte, mode 2 sends one for
    // any kept bytes, and any other mode sends none.
    const int mode = notifyMode.load();
    bool notify = false;

    {
        const juce::ScopedLock sl (bufferLock);
        const bool kept = lines.append (data, n, mode == 1 ? (int) (unsigned char) notifyByte.load() : -1);
        notify = kept && (mode == 1 || mode == 2);
    }

    if (notify)
        sendChangeMessage();
}

void SerialPortInputStream::run()
{
    char chunk[256];

    while (! threadShouldExit())
    {
        // The handle is fetched anew on every pass; a null handle means the port was closed, and
        // the thread ends.
        const auto handle = port != nullptr ? port->getHandle() : nullptr;

        if (handle == nullptr)
            break;

        // Waits at most pollSliceMs, so even on a silent line the stop request is checked at that
        // interval.
        const int events = pollOne (handle->get(), POLLIN, pollSliceMs);
        bool lineGone = events < 0;

        if (events > 0 && (events & POLLIN) != 0)
        {
            // Read what has arrived, in bounded chunks so that a flood still lets the thread
            // look at its stop request.
            for (int reads = 0; reads < 64 && ! threadShouldExit(); ++reads)
            {
                const auto got = ::read (handle->get(), chunk, sizeof (chunk));

                if (got > 0)
                {
                    append (chunk, (int) got);

                    // A short read means the driver has no more for now, so control goes back to
                    // poll.
                    if ((size_t) got < sizeof (chunk))
                        break;

                    continue;
                }

                if (got < 0 && errno == EINTR)
                    continue;

                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;

                // 0 (the line hung up) or an error.
                lineGone = true;
                break;
            }
        }

        if (events > 0 && (events & lineGoneEvents) != 0)
            lineGone = true;

        if (lineGone)
        {
            // A handle from a later open is left alone; the connection then sees exists() false
            // and reports the hang-up.
            port->closeIfCurrent (handle);
            break;
        }
    }
}

//==============================================================================
SerialPortOutputStream::SerialPortOutputStream (SerialPort* portToUse)
    : juce::Thread ("SerialOutThread"), dataReady (false), port (portToUse)
{
    startThread();
}

SerialPortOutputStream::~SerialPortOutputStream()
{
    signalThreadShouldExit();
    cancel();
    // Wakes the writer from dataReady.wait, so it sees the stop request at once instead of after
    // idleSliceMs.
    dataReady.signal();

    if (! waitForThreadToExit (5000))
        waitForThreadToExit (-1);
}

bool SerialPortOutputStream::write (const void* data, size_t n)
{
    if (port == nullptr || ! port->exists())
        return false;

    if (n == 0)
        return true;

    {
        const juce::ScopedLock sl (bufferLock);
        // The bytes are only queued, and the writer thread sends them later, so true says nothing
        // about delivery.
        buffer.append (data, n);
        bufferCount += (int) n;
    }

    dataReady.signal();
    return true;
}

void SerialPortOutputStream::cancel()
{
    if (port != nullptr && port->exists())
        port->cancel();
}

std::vector<SerialPortOutputStream::WriteRecord> SerialPortOutputStream::getWriteLog() const
{
    const juce::ScopedLock sl (bufferLock);
    return writeLog;
}

int SerialPortOutputStream::getPendingCount() const
{
    const juce::ScopedLock sl (bufferLock);
    return bufferCount;
}

void SerialPortOutputStream::run()
{
    char block[maxWriteSize];

    while (! threadShouldExit())
    {
        const auto handle = port != nullptr ? port->getHandle() : nullptr;

        if (handle == nullptr)
            break;

        if (getPendingCount() == 0)
        {
            dataReady.wait (idleSliceMs);

            if (getPendingCount() == 0)
                continue;
        }

        int n = 0;

        {
            const juce::ScopedLock sl (bufferLock);
            n = juce::jmin (bufferCount, maxWriteSize);
            // Copies under the lock and writes outside it, so callers of write are not held up by
            // a slow line; the bytes stay queued until they are written.
            std::memcpy (block, buffer.getData(), (size_t) n);
        }

        // Wait, in slices, at most maxWriteWaitMs for the line to take bytes.
        bool ready = false, lineGone = false;

        // Polls in idleSliceMs slices, so a stop request is seen between them.
        for (int waited = 0; waited < maxWriteWaitMs && ! threadShouldExit(); waited += idleSliceMs)
        {
            const int events = pollOne (handle->get(), POLLOUT, idleSliceMs);

            if (events < 0 || (events & lineGoneEvents) != 0)
            {
                lineGone = true;
                break;
            }

            if ((events & POLLOUT) != 0)
            {
                ready = true;
                break;
            }
        }

        if (lineGone)
        {
            port->closeIfCurrent (handle);
            break;
        }

        if (! ready)
            continue; // a stop was asked for, or the line took nothing in time: try again

        // The write may take fewer than n bytes; only the count taken is removed, and the rest
        // goes out on a later pass.
        const auto written = ::write (handle->get(), block, (size_t) n);

        if (written < 0)
        {
            // The same bytes stay queued and are offered again on the next pass.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;

            // The line is gone (EIO after a hang-up, ENXIO, ...): the same as a hang-up.
            port->closeIfCurrent (handle);
            break;
        }

        if (written > 0)
        {
            {
                const juce::ScopedLock sl (bufferLock);
                buffer.removeSection (0, (size_t) written);
                bufferCount -= (int) written;

                // Only the first writeLogSize writes are kept, each as the bytes offered and the
                // bytes taken.
                if (writeLog.size() < writeLogSize)
                    writeLog.push_back ({ n, (int) written });
            }

            ++writeCount;

            // Only this thread raises largestWrite, so reading it and then storing a new value
            // cannot lose a larger one.
            if ((int) written > largestWrite.load())
                largestWrite = (int) written;
        }
    }
}
