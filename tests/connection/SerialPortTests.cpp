// The serial port and its two stream threads, over real pseudo-terminals.
#include "connection/SerialPort.h"
#include "connection/PortOpenFailure.h"

#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace tulo::test;

namespace
{
using Clock = std::chrono::steady_clock;

// Collects each error report as "place|message", so a test can check that nothing was reported at
// all.
struct Reports
{
    juce::StringArray seen;

    SerialPort::ErrorCallback callback()
    {
        return [this] (const juce::String& place, const juce::String& message) { seen.add (place + "|" + message); };
    }
};

long msSince (Clock::time_point t)
{
    return (long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - t).count();
}

// The byte at i is 'a' + (i*7 + i/26) mod 26. For example, i=0 gives 'a', i=1 gives 'h' and i=26
// gives 'b'. The text repeats only every 676 bytes, so a 128-byte chunk skipped or sent twice
// changes it.
std::string pattern (size_t n)
{
    std::string s (n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char) ('a' + (i * 7 + i / 26) % 26);
    return s;
}

/** Waits (without the message loop) until the stream holds n bytes. */
bool waitForBuffered (SerialPortInputStream& in, juce::int64 n, int timeoutMs = 5000)
{
    return waitUntil ([&] { return in.getTotalLength() >= n; }, timeoutMs);
}
} // namespace

//==============================================================================
TEST (SerialPort, APathThatNamesNoDeviceGivesAClosedPortAndNoReport)
{
    // The new temporary file's name is turned into a directory, giving a path that exists but is
    // not a file.
    const auto folder = juce::File::createTempFile ("");
    folder.createDirectory();
    const auto plainFile = folder.getChildFile ("not-a-port");
    plainFile.replaceWithText ("x");

    // Each with the reason the program tells the user.
    const std::pair<juce::String, int> paths[] = {
        { "/dev/tulo-no-such-port", ENOENT }, { "", ENOENT }, { folder.getFullPathName(), EISDIR }, { plainFile.getFullPathName(), ENOTTY }
    };

    for (const auto& [path, reason] : paths)
    {
        Reports reports;
        SerialPort port (path, SerialPortSettings(), reports.callback());

        EXPECT_FALSE (port.exists()) << path;
        EXPECT_EQ (port.getOpenError(), reason) << path;
        EXPECT_EQ (port.getHandle(), nullptr) << path;
        EXPECT_FALSE (port.setConfig (SerialPortSettings())) << path;
        // A failed open only stores its error number and never calls the error callback. The path
        // is kept even though the open failed.
        EXPECT_TRUE (reports.seen.isEmpty()) << path;
        EXPECT_EQ (port.getPortPath(), path);
    }

    folder.deleteRecursively();
}

TEST (SerialPort, APortThatAnotherOpenerHoldsDoesNotOpen)
{
    PseudoTerminal pty;
    ASSERT_TRUE (pty.isOpen());
    Reports reports;

    {
        SerialPort first (pty.getSlavePath(), SerialPortSettings(), reports.callback());
        ASSERT_TRUE (first.exists());

        // Exclusive mode is on while the port is open.
        int exclusive = 0;
        // TIOCGEXCL reads the terminal's exclusive flag, which the open port must have set.
        ASSERT_EQ (::ioctl (first.getHandle()->get(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ (exclusive, 1);

        SerialPort second (pty.getSlavePath(), SerialPortSettings(), reports.callback());
        EXPECT_FALSE (second.exists());

        // Root passes the exclusive mode and meets the lock; anyone else the exclusive mode.
        EXPECT_EQ (second.getOpenError(), ::geteuid() == 0 ? EWOULDBLOCK : EBUSY);
        EXPECT_EQ (tulo::PortOpenFailure::classify (second.getOpenError()), tulo::PortOpenFailure::Kind::busy);
    }

    // Closed: the device is free again, exclusive mode is off, and it opens once more.
    {
        // A plain open of the slave succeeds only if the closed port cleared the exclusive flag.
        const int fd = ::open (pty.getSlavePath().toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE (fd, 0) << "the closed port left the device exclusive";
        int exclusive = 1;
        EXPECT_EQ (::ioctl (fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ (exclusive, 0);

        // An opener in this process that holds the lock keeps the port out too.
        ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
        SerialPort blocked (pty.getSlavePath(), SerialPortSettings(), reports.callback());
        EXPECT_FALSE (blocked.exists());
        EXPECT_EQ (blocked.getOpenError(), EWOULDBLOCK);
        ::close (fd);
    }

    SerialPort again (pty.getSlavePath(), SerialPortSettings(), reports.callback());
    EXPECT_TRUE (again.exists());
    EXPECT_EQ (again.getOpenError(), 0);
    EXPECT_TRUE (reports.seen.isEmpty()) << reports.seen.joinIntoString ("; ").toStdString();
}

TEST (SerialPort, APortThatAnotherProgramHoldsDoesNotOpen)
{
    if (! juce::File ("/usr/bin/flock").existsAsFile())
        GTEST_SKIP() << "no flock program";

    PseudoTerminal pty;
    ASSERT_TRUE (pty.isOpen());

    juce::ChildProcess holder;
    // --no-fork: the program that holds the lock is the one that is killed below.
    ASSERT_TRUE (holder.start (juce::StringArray { "/usr/bin/flock", "--exclusive", "--nonblock", "--no-fork",
                                                   pty.getSlavePath(), "sleep", "30" }, 0));

    // Wait until the other program holds the lock.
    const auto held = waitUntil ([&]
    {
        const int fd = ::open (pty.getSlavePath().toRawUTF8(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool locked = ::flock (fd, LOCK_EX | LOCK_NB) != 0;
        ::close (fd);
        return locked;
    }, 5000);
    ASSERT_TRUE (held);

    Reports reports;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), reports.callback());
    EXPECT_FALSE (port.exists());
    EXPECT_EQ (port.getOpenError(), EWOULDBLOCK);
    EXPECT_TRUE (reports.seen.isEmpty());

    holder.kill();
    holder.waitForProcessToFinish (5000);

    // After the holder is killed, the same SerialPort object is opened again and retried until the
    // lock is gone.
    EXPECT_TRUE (waitUntil ([&] { return port.open (pty.getSlavePath()); }, 5000));
}

// The pseudo-terminal's slave belongs to this process's user with mode 0600, so the open runs
// in a child as another user ("nobody"), or, for a test run that is not root, after the mode
// has been taken away; either way the open itself fails with EACCES.
TEST (SerialPort, APortWithoutPermissionKeepsTheReasonOfTheOpen)
{
    PseudoTerminal pty;
    ASSERT_TRUE (pty.isOpen());
    const auto path = pty.getSlavePath().toStdString();
    const bool root = ::geteuid() == 0;

    if (! root)
    {
        // Without root, the slave's mode is set to 0, so even its owner gets EACCES.
        ASSERT_EQ (::chmod (path.c_str(), 0), 0);
    }

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // As root, the child drops to another user and group, and exits with 100 if that fails.
        if (root && (::setgroups (0, nullptr) != 0 || ::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (100);

        // The child's exit status carries the result: 101 if the port opened, otherwise the open
        // error's low seven bits.
        SerialPort port (path, SerialPortSettings(), {});
        ::_exit (port.exists() ? 101 : port.getOpenError() & 0x7f);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), EACCES);
    EXPECT_EQ (tulo::PortOpenFailure::classify (WEXITSTATUS (status)), tulo::PortOpenFailure::Kind::noPermission);
}

TEST (SerialPort, SettingsBecomeRawTermios)
{
    PseudoTerminal pty;
    Reports reports;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), reports.callback());
    ASSERT_TRUE (port.exists());

    auto current = [&]
    {
        termios t {};
        EXPECT_EQ (::tcgetattr (port.getHandle()->get(), &t), 0);
        return t;
    };

    // The system's own line: 19200 8N1, no flow control, receiver on, modem lines ignored, raw.
    {
        const auto t = current();
        EXPECT_EQ (cfgetispeed (&t), (speed_t) B19200);
        EXPECT_EQ (cfgetospeed (&t), (speed_t) B19200);
        EXPECT_EQ (t.c_cflag & CSIZE, (tcflag_t) CS8);
        EXPECT_EQ (t.c_cflag & (PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), (tcflag_t) 0);
        EXPECT_EQ (t.c_cflag & (CREAD | CLOCAL), (tcflag_t) (CREAD | CLOCAL));
        EXPECT_EQ (t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), (tcflag_t) 0);
        EXPECT_EQ (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), (tcflag_t) 0);
        EXPECT_EQ (t.c_oflag & OPOST, (tcflag_t) 0);
    }

    // A "platform" case may or may not be taken by the pseudo-terminal. Only the agreement between
    // setConfig's result and the actual termios is checked for it.
    enum Outcome { taken, refused, platform }; // platform: pseudo-terminals of newer kernels keep CS8 and no parity

    struct Case
    {
        SerialPortSettings settings;
        Outcome outcome;
        speed_t speed;
        tcflag_t cflag;  // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS
        tcflag_t iflag;  // of IXON | IXOFF | INPCK
    };

    // Fields run in order: baud rate, data bits, parity, stop bits, flow control. Parity 1 sets
    // PARENB|PARODD and 2 sets PARENB. 3 adds CMSPAR, and 4 sets all three. Stop bits 2 set
    // CSTOPB. Flow 1 sets CRTSCTS and 2 sets IXON|IXOFF. Parity also turns on INPCK.
    const Case cases[] = {
        { { 19200, 8, 0, 0, 0 }, taken, B19200, CS8, 0 },
        { { 9600, 8, 0, 0, 0 }, taken, B9600, CS8, 0 },
        { { 115200, 8, 0, 0, 0 }, taken, B115200, CS8, 0 },
        { { 19200, 8, 9, 0, 0 }, taken, B19200, CS8, 0 },               // unknown parity: none
        { { 19200, 8, 0, 2, 0 }, taken, B19200, CS8 | CSTOPB, 0 },
        { { 19200, 8, 0, 7, 0 }, taken, B19200, CS8, 0 },               // unknown stop bits: one
        { { 19200, 0x108, 0, 0, 0 }, taken, B19200, CS8, 0 },           // the low byte counts
        { { 19200, 8, 0, 0, 1 }, taken, B19200, CS8 | CRTSCTS, 0 },
        { { 19200, 8, 0, 0, 2 }, taken, B19200, CS8, IXON | IXOFF },
        { { 19200, 8, 0, 0, 5 }, taken, B19200, CS8, 0 },               // unknown flow control: none
        { { 9600, 7, 1, 0, 0 }, platform, B9600, CS7 | PARENB | PARODD, INPCK },
        { { 19200, 8, 2, 0, 0 }, platform, B19200, CS8 | PARENB, INPCK },
        { { 19200, 8, 3, 0, 0 }, platform, B19200, CS8 | PARENB | CMSPAR, INPCK },
        { { 19200, 8, 4, 0, 0 }, platform, B19200, CS8 | PARENB | PARODD | CMSPAR, INPCK },
        { { 19200, 5, 0, 1, 0 }, platform, B19200, CS5 | CSTOPB, 0 },   // 1.5 with 5 data bits
        { { 19200, 6, 0, 0, 0 }, platform, B19200, CS6, 0 },
        { { 12345, 8, 0, 0, 0 }, refused, 0, 0, 0 },                    // no such speed
        { { 19200, 9, 0, 0, 0 }, refused, 0, 0, 0 },                    // no such character size
        { { 19200, 8, 0, 1, 0 }, refused, 0, 0, 0 },                    // 1.5 stop bits need 5 data bits
    };

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.settings.baudRate) + "/" + juce::String (c.settings.dataBits) + "/"
                         + juce::String (c.settings.parity) + "/" + juce::String (c.settings.stopBits) + "/"
                         + juce::String (c.settings.flowControl);

        // Each case starts from the default line, so a refused or partly taken case cannot leave
        // flags behind for the next one.
        ASSERT_TRUE (port.setConfig ({ 19200, 8, 0, 0, 0 }));
        const bool accepted = port.setConfig (c.settings);

        if (c.outcome == refused)
        {
            EXPECT_FALSE (accepted) << label;
            continue;
        }

        const auto t = current();
        // The expected flags are compared through masks only. Flags outside the listed sets cannot
        // affect the match.
        const bool asAsked = cfgetospeed (&t) == c.speed
                          && (t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) == c.cflag
                          && (t.c_iflag & (IXON | IXOFF | INPCK)) == c.iflag;

        // setConfig says whether the platform took the settings: true exactly when the line
        // now runs as asked.
        EXPECT_EQ (accepted, asAsked) << label;

        if (c.outcome == taken)
        {
            EXPECT_TRUE (accepted) << label;
        }

        // Receiver on and modem lines ignored hold for every setting that was not refused.
        EXPECT_EQ (t.c_cflag & (CREAD | CLOCAL), (tcflag_t) (CREAD | CLOCAL)) << label;
    }

    port.close();
    EXPECT_FALSE (port.exists());
    // With the port closed, setConfig is refused, and no error is reported during the whole test.
    EXPECT_FALSE (port.setConfig (SerialPortSettings()));
    EXPECT_TRUE (reports.seen.isEmpty());
}

TEST (SerialPort, CancelSetsTheMarkAndOpenClearsIt)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    EXPECT_FALSE (port.isCancelled());
    port.cancel();
    EXPECT_TRUE (port.isCancelled());
    // cancel only sets the mark, and the port stays open. A later open clears the mark.
    EXPECT_TRUE (port.exists()); // cancelling does nothing else
    EXPECT_TRUE (port.open (pty.getSlavePath()));
    EXPECT_FALSE (port.isCancelled());
}

//==============================================================================
TEST (SerialPortOutputStream, ThreeHundredBytesLeaveInWritesOf128And128And44InOrder)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    ASSERT_TRUE (port.exists());

    SerialPortOutputStream out (&port);
    EXPECT_STREQ (out.getThreadName().toRawUTF8(), "SerialOutThread");
    EXPECT_TRUE (out.isThreadRunning());

    const auto text = pattern (300);
    ASSERT_TRUE (out.write (text.data(), text.size()));
    // A zero-length write queues nothing and still returns true.
    EXPECT_TRUE (out.write (text.data(), 0)); // queues nothing

    EXPECT_EQ (pty.receiveBytes (300), text);
    EXPECT_TRUE (waitUntil ([&] { return out.getPendingCount() == 0; }, 2000));

    // Each write offers the next min(left, 128) bytes; a pseudo-terminal under load may take
    // fewer, and then the rest is offered again. When the line takes all: 128, 128, 44.
    const auto writes = out.getWriteLog();
    int sent = 0;
    bool partial = false;

    for (const auto& w : writes)
    {
        // The offer is min(bytes left, 128). After 128 and 128 are taken, 44 bytes remain, so the
        // third offer is 44.
        EXPECT_EQ (w.offered, juce::jmin (300 - sent, 128));
        EXPECT_GT (w.taken, 0);
        EXPECT_LE (w.taken, w.offered);
        partial = partial || w.taken < w.offered;
        sent += w.taken;
    }

    EXPECT_EQ (sent, 300);

    if (! partial)
    {
        ASSERT_EQ (writes.size(), 3u);
        EXPECT_EQ (writes[0].taken, 128);
        EXPECT_EQ (writes[1].taken, 128);
        EXPECT_EQ (writes[2].taken, 44);
    }
    // The stream cannot seek: its position is -1 and setPosition is refused.
    EXPECT_EQ (out.getPosition(), -1);
    EXPECT_FALSE (out.setPosition (0));
}

TEST (SerialPortOutputStream, EveryByteLeavesExactlyOnceWhenTheLineTakesThemSlowly)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortOutputStream out (&port);

    // Far more than the pseudo-terminal holds: the writer meets a full line again and again.
    const auto text = pattern (256 * 1024);

    // 256 KiB are queued in 1000-byte writes, which does not line up with the 128-byte slices.
    for (size_t at = 0; at < text.size(); at += 1000)
        ASSERT_TRUE (out.write (text.data() + at, juce::jmin<size_t> (1000, text.size() - at)));

    std::string received;

    while (received.size() < text.size())
    {
        // The short pauses keep the reader slower than the writer, so the line fills up again and
        // again.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        const auto got = pty.receiveBytes (juce::jmin<size_t> (8192, text.size() - received.size()), 3000);
        ASSERT_FALSE (got.empty()) << "stalled after " << received.size() << " bytes";
        received += got;
    }

    EXPECT_TRUE (received == text);
    // After every byte has arrived, 200 ms more of reading must stay empty, so no slice was sent
    // twice.
    EXPECT_TRUE (pty.receiveFor (200).empty()) << "bytes sent twice";
    EXPECT_LE (out.getLargestWrite(), 128);
}

TEST (SerialPortOutputStream, WritesAreRefusedWithoutAnOpenPort)
{
    SerialPortOutputStream noPort (nullptr);
    EXPECT_FALSE (noPort.write ("x", 1));

    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortOutputStream out (&port);
    port.close();
    // A write fails once the port is closed, and the writer thread then ends without being
    // destroyed.
    EXPECT_FALSE (out.write ("x", 1));
    EXPECT_TRUE (waitUntil ([&] { return ! out.isThreadRunning(); }, 2000)); // ends on its own
}

TEST (SerialPortOutputStream, DestroyingAWriterThatTheLineRefusesReturnsWithinAboutOneSlice)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    auto out = std::make_unique<SerialPortOutputStream> (&port);

    // Nobody reads the master: the line fills and the writer waits for it.
    const auto text = pattern (128 * 1024);
    ASSERT_TRUE (out->write (text.data(), text.size()));
    // The writer first takes part of the 128 KiB. The extra 300 ms leave it waiting on the full
    // line with data still pending.
    ASSERT_TRUE (waitUntil ([&] { return out->getPendingCount() < (int) text.size(); }, 2000));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    ASSERT_GT (out->getPendingCount(), 0);

    const auto before = Clock::now();
    out.reset();
    // Destroying the writer must end its wait quickly even though the line never drains.
    EXPECT_LT (msSince (before), 700);
}

//==============================================================================
TEST (SerialPortInputStream, ReadGivesZeroWhenEmptyAndMinusOneOnceThePortIsClosed)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);
    EXPECT_STREQ (in.getThreadName().toRawUTF8(), "SerialInThread");

    char bytes[16] = {};
    // An empty buffer reads 0, not -1. Only a closed or missing port gives -1.
    EXPECT_EQ (in.read (bytes, 16), 0);
    EXPECT_TRUE (in.isExhausted());

    ASSERT_TRUE (pty.send ("abcdef"));
    ASSERT_TRUE (waitForBuffered (in, 6));
    EXPECT_EQ (in.getTotalLength(), 6);
    EXPECT_FALSE (in.isExhausted());
    EXPECT_EQ (in.getPosition(), 0);
    EXPECT_FALSE (in.setPosition (2));

    // Reading consumes bytes: after 2 of 6 are read, the total length drops to 4.
    EXPECT_EQ (in.read (bytes, 2), 2);
    EXPECT_EQ (std::string (bytes, 2), "ab");
    EXPECT_EQ (in.getTotalLength(), 4);

    port.close();
    // Once the port is closed, reads give -1 and readNextLine gives "", while the 4 buffered bytes
    // stay counted.
    EXPECT_EQ (in.read (bytes, 16), -1); // although four bytes are buffered
    EXPECT_EQ (in.getTotalLength(), 4);
    EXPECT_EQ (in.readNextLine(), "");

    SerialPortInputStream noPort (nullptr);
    EXPECT_EQ (noPort.read (bytes, 1), -1);
}

TEST (SerialPortInputStream, ReadNextLineTrimsAndTakesWhatIsThereWithoutAnLF)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    struct Case { std::string bytes; juce::String line; juce::int64 left; };
    // readNextLine trims blanks, tabs, VT, FF and CRs at both ends. Without an LF, it takes
    // whatever is buffered. With two lines, only the first is taken, leaving "two\n" (4 bytes). A
    // CR inside the line is kept.
    const Case cases[] = {
        { "ok\r\n", "ok", 0 },
        { "  x  \n", "x", 0 },
        { "\t\v\fy\r\r\n", "y", 0 },
        { "abc", "abc", 0 },               // no LF: what was there once the buffer ran dry
        { "one\ntwo\n", "one", 4 },
        { "\n", "", 0 },
        { "a\rb\n", "a\rb", 0 },           // a lone CR ends nothing
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (pty.send (c.bytes));
        ASSERT_TRUE (waitForBuffered (in, (juce::int64) c.bytes.size()));
        EXPECT_EQ (in.readNextLine(), c.line) << c.bytes;
        EXPECT_EQ (in.getTotalLength(), c.left) << c.bytes;

        char rest[64];
        // Drains what is left, so each case starts from an empty buffer.
        while (in.read (rest, sizeof (rest)) > 0) {}
    }

    EXPECT_EQ (in.readNextLine(), ""); // nothing buffered
}

TEST (SerialPortInputStream, BytesAbove127AreOneCharacterEachAndNulIsLeftOut)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    // The 8 bytes must give 6 characters: each byte above 127 becomes one character with that same
    // code, the NUL is left out and the LF ends the line.
    const std::string bytes ("k\xe9\x80\xff" "a\0b\n", 8);
    ASSERT_TRUE (pty.send (bytes));
    ASSERT_TRUE (waitForBuffered (in, 8));

    const auto line = in.readNextLine();
    EXPECT_EQ (line.length(), 6);
    EXPECT_EQ (line[0], (juce::juce_wchar) 'k');
    EXPECT_EQ (line[1], (juce::juce_wchar) 0xe9);
    EXPECT_EQ (line[2], (juce::juce_wchar) 0x80);
    EXPECT_EQ (line[3], (juce::juce_wchar) 0xff);
    EXPECT_EQ (line.substring (4), "ab");
}

TEST (SerialPortInputStream, ALongRunWithoutLFStaysBoundedAndTheNextLineIsWhole)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    // 2 MiB of bytes with no LF, then a proper line.
    const std::string run (64 * 1024, 'x');
    juce::int64 largest = 0;

    // 32 runs of 64 KiB make 2 MiB with no LF. The largest length seen while sending must stay
    // within one line's limit.
    for (int i = 0; i < 32; ++i)
    {
        ASSERT_TRUE (pty.send (run));
        largest = juce::jmax (largest, in.getTotalLength());
    }

    ASSERT_TRUE (waitUntil ([&] { return in.getDroppedByteCount() > 0 && in.getTotalLength() == 0; }, 5000));
    ASSERT_TRUE (pty.send ("tail of the long one\n!hello kick\n"));
    ASSERT_TRUE (waitForBuffered (in, 12));

    EXPECT_LE (largest, SerialPortInputStream::maxLineLength);
    EXPECT_EQ (in.getDroppedLineCount(), 1);
    // The dropped bytes are the 2 MiB run plus "tail of the long one\n" (20 characters and the LF,
    // so 21). The LF that ends the overlong line counts as dropped.
    EXPECT_EQ (in.getDroppedByteCount(), (juce::int64) (32 * run.size() + 21));
    EXPECT_EQ (in.readNextLine(), "!hello kick");
    EXPECT_TRUE (in.isExhausted());
}

TEST (SerialPortInputStream, ALineOfTheLimitIsKeptAndOneByteMoreIsDropped)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    const std::string atLimit (SerialPortInputStream::maxLineLength, 'a');
    const std::string overLimit (SerialPortInputStream::maxLineLength + 1, 'b');

    ASSERT_TRUE (pty.send (atLimit + "\n" + overLimit + "\n" + "!ok\n"));
    // The buffer ends up holding the kept line with its LF, plus "!ok\n" (4 bytes). The overlong
    // line is gone.
    ASSERT_TRUE (waitUntil ([&] { return in.getTotalLength() == (juce::int64) atLimit.size() + 1 + 4; }, 5000));

    EXPECT_EQ (in.readNextLine(), juce::String (atLimit));
    EXPECT_EQ (in.readNextLine(), "!ok");
    EXPECT_EQ (in.getDroppedLineCount(), 1);
    // The dropped line counts its maxLineLength+1 bytes plus its LF.
    EXPECT_EQ (in.getDroppedByteCount(), (juce::int64) overLimit.size() + 1);
}

TEST (SerialPortInputStream, CompleteLinesBeyondTheBufferBoundAreDroppedWhole)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    // Nobody takes lines: 1.5 MiB of 32-byte lines.
    const std::string line = "!cpu 12345678901234567890123456\n";
    ASSERT_EQ (line.size(), 32u);
    std::string block;
    for (int i = 0; i < 1024; ++i)
        block += line;

    // 48 blocks of 1024 lines, each 32 bytes, make 1.5 MiB, and nothing reads them.
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE (pty.send (block));

    // Everything sent is either buffered or counted as dropped, so no byte goes missing without
    // being counted.
    ASSERT_TRUE (waitUntil ([&] { return in.getTotalLength() + in.getDroppedByteCount() == 48 * (juce::int64) block.size(); }, 5000));
    EXPECT_LE (in.getTotalLength(), SerialPortInputStream::maxBufferedBytes);
    // A multiple of 32 means whole lines were dropped and no fragment of a line was left behind.
    EXPECT_EQ (in.getTotalLength() % 32, 0);
    EXPECT_GT (in.getDroppedLineCount(), 0);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (in.readNextLine(), "!cpu 12345678901234567890123456");
}

TEST (SerialPortInputStream, AHangUpClosesThePortAndEndsBothThreads)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortOutputStream out (&port);
    SerialPortInputStream in (&port);

    ASSERT_TRUE (pty.send ("!hello kick\n"));
    ASSERT_TRUE (waitForBuffered (in, 12));

    pty.hangUp();

    EXPECT_TRUE (waitUntil ([&] { return ! port.exists(); }, 3000));
    // The hang-up alone must end both stream threads and close the port, with no destroy or close
    // called by the test.
    EXPECT_TRUE (waitUntil ([&] { return ! in.isThreadRunning() && ! out.isThreadRunning(); }, 3000));

    char byte;
    EXPECT_EQ (in.read (&byte, 1), -1);
    EXPECT_FALSE (out.write ("!zdravo\n", 8));
}

TEST (SerialPortInputStream, DestroyingAStreamInItsWaitReturnsWithinAboutOneSlice)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});

    for (int i = 0; i < 3; ++i)
    {
        auto in = std::make_unique<SerialPortInputStream> (&port);
        auto out = std::make_unique<SerialPortOutputStream> (&port);
        // A different delay in each round catches the threads at different points of their waits
        // before they are destroyed.
        std::this_thread::sleep_for (std::chrono::milliseconds (30 + 20 * i));

        const auto before = Clock::now();
        // The writer is destroyed before the reader, and both together must return within about
        // one wait slice. The port stays open for the next round.
        out.reset();
        in.reset();
        EXPECT_LT (msSince (before), 600);
    }
}

TEST (SerialPortInputStream, NotifyModeSendsChangeMessages)
{
    PseudoTerminal pty;
    SerialPort port (pty.getSlavePath(), SerialPortSettings(), {});
    SerialPortInputStream in (&port);

    struct Listener : juce::ChangeListener
    {
        int calls = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    } listener;

    in.addChangeListener (&listener);

    // Mode 0: nothing.
    ASSERT_TRUE (pty.send ("a\n"));
    ASSERT_TRUE (waitForBuffered (in, 2));
    // Change messages arrive through the message loop, so the loop is pumped before the count is
    // checked.
    pumpFor (100);
    EXPECT_EQ (listener.calls, 0);

    // Mode 1: only for the notify byte.
    in.notifyByte = '!';
    in.notifyMode = 1;
    ASSERT_TRUE (pty.send ("bc"));
    // "a\n" and "bc" make 4 bytes. In mode 1, bytes other than the notify byte send nothing.
    ASSERT_TRUE (waitForBuffered (in, 4));
    pumpFor (100);
    EXPECT_EQ (listener.calls, 0);
    ASSERT_TRUE (pty.send ("!"));
    EXPECT_TRUE (pumpUntil ([&] { return listener.calls > 0; }, 2000));

    // Mode 2: for every byte.
    in.notifyMode = 2;
    listener.calls = 0;
    ASSERT_TRUE (pty.send ("z"));
    EXPECT_TRUE (pumpUntil ([&] { return listener.calls > 0; }, 2000));

    in.removeChangeListener (&listener);
}
