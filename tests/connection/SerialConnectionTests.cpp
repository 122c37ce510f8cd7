// The line layer and the shared poller, over real pseudo-terminals.
#include "connection/SerialConnection.h"
#include "connection/PortOpenFailure.h"

#include "LogWatcher.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tulo::test;
using tulo::SerialConnection;
using tulo::SerialManager;

namespace
{
// Records every reply and module log line in arrival order, as one string each. A test can then
// compare the whole sequence with a single StringArray.
struct Received
{
    juce::StringArray events; // "key=value", or "#text" for module log lines

    // Both callbacks capture this object, so it must outlive the connection's use of them. Each
    // fixture keeps it alongside the connection for that reason.
    void attach (SerialConnection& c)
    {
        c.onResponse = [this] (const juce::String& k, const juce::String& v) { events.add (k + "=" + v); };
        c.onLog = [this] (const juce::String& text) { events.add ("#" + text); };
    }
};

/** A connection on a pseudo-terminal, with its replies and module log lines gathered and the
    run's log watched.
*/
struct ConnectedLine : public testing::Test
{
    // The callbacks are attached before connect, so no line that arrives right after the port
    // opens goes unrecorded.
    void SetUp() override
    {
        received.attach (connection);
        ASSERT_TRUE (connection.connect (pty.getSlavePath()));
    }

    PseudoTerminal pty;
    LogWatcher log;
    // Members are destroyed in reverse order, so the connection goes before the log watcher and
    // the pseudo-terminal it uses.
    SerialConnection connection;
    Received received;
};

/** Waits, without running the message loop, until the connection's input holds n bytes. */
bool buffered (SerialConnection& c, juce::int64 n)
{
    // Polls on the calling thread, for up to 5000 ms. The null check covers the time before any
    // stream exists.
    return waitUntil ([&] { return c.getInputStream() != nullptr && c.getInputStream()->getTotalLength() >= n; }, 5000);
}
} // namespace

//==============================================================================
TEST (SerialConnection, CommandAndParameterLinesLeaveAsFramed)
{
    PseudoTerminal pty;
    LogWatcher log;
    SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getSlavePath()));

    // A command goes out as "!" plus its name. A blank and the arguments follow only when the
    // arguments are not empty, so "zdravo" becomes "!zdravo" with no trailing blank.
    struct Case { juce::String command, arguments; std::string line; };
    const Case cases[] = {
        { "zdravo", "", "!zdravo" },
        { "eeprom", "2", "!eeprom 2" },
        { "eepromW", "2:7", "!eepromW 2:7" },
        { "save", "  3 ", "!save   3 " },   // arguments go out unchanged after one blank
        { "trigger", "", "!trigger" },
    };

    for (const auto& c : cases)
    {
        connection.sendCommand (c.command, c.arguments);
        std::string line;
        ASSERT_TRUE (pty.receiveLine (line)) << c.line;
        EXPECT_EQ (line, c.line);
        // The log line always has " : " after the command, even when the arguments are empty.
        EXPECT_TRUE (log.contains ("SerialConnection::sendCommand " + c.command + " : " + c.arguments)) << c.line;
    }

    connection.sendParameter ("100 3:0.5");
    connection.writeLine ("plain");
    // The 17 bytes are "@100 3:0.5\n" (11) plus "plain\n" (6). A parameter gets an "@" prefix,
    // while writeLine adds only the LF.
    EXPECT_EQ (pty.receiveBytes (17), "@100 3:0.5\nplain\n"); // LF only, no CR

    EXPECT_TRUE (log.contains ("SerialConnection::sendCommand zdravo : "));
    EXPECT_TRUE (log.contains ("SerialConnection::connect to " + pty.getSlavePath()));
    EXPECT_TRUE (log.contains ("SerialConnection:: serial port created."));
}

// Four threads each send 200 lines at once. Each line must arrive whole and in its own thread's
// order, though lines of different threads may alternate.
TEST (SerialConnection, LinesFromManyThreadsNeverInterleave)
{
    PseudoTerminal pty;
    SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getSlavePath()));

    std::vector<std::thread> senders;

    for (int t = 0; t < 4; ++t)
        senders.emplace_back ([&connection, t]
        {
            for (int i = 0; i < 200; ++i)
                connection.sendParameter ("100 " + juce::String (t) + ":" + juce::String (i) + juce::String::repeatedString ("x", 40));
        });

    for (auto& s : senders)
        s.join();

    int perThread[4] = {};

    for (int i = 0; i < 800; ++i)
    {
        std::string line;
        ASSERT_TRUE (pty.receiveLine (line));
        const auto text = juce::String (line);
        ASSERT_TRUE (text.startsWith ("@100 ")) << line;
        // For "@100 2:17xxx…", the text after the first blank starts "2:17", so t is 2. The text
        // after ":" starts "17", so n is 17.
        const int t = text.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        const int n = text.fromFirstOccurrenceOf (":", false, false).getIntValue();
        ASSERT_TRUE (t >= 0 && t < 4);
        // Per thread, the numbers must rise by exactly one per line, so no line of a thread is
        // lost, doubled or reordered.
        EXPECT_EQ (n, perThread[t]++) << "lines of one thread out of order";
        EXPECT_TRUE (text.endsWith (juce::String::repeatedString ("x", 40))) << line;
    }
}

TEST_F (ConnectedLine, ReceivedLinesAreDispatchedByTheirPrefix)
{
    struct Case
    {
        std::string bytes;      // as the module sends them
        juce::String event;     // what reaches the owner; empty for nothing
        juce::String logLine;   // the line logged; empty for none
    };

    // "!" lines reach onResponse, split at the first blank or, if there is none, at the first ':'.
    // "#" lines reach onLog without the '#'. "@" and ":" lines are dropped silently. Anything
    // else, including an empty line, is logged as an unknown response.
    const Case cases[] = {
        { "!firmware:7\r\n", "firmware=7", "" },
        { "!eeprom 2:5\n", "eeprom=2:5", "" },           // a blank anywhere makes it the separator
        { "!firmware:7 beta\n", "firmware:7=beta", "" },
        { "!version\n", "version=", "" },
        { "!hello a  b\n", "hello=a  b", "" },           // only the first blank separates
        { "!a\tb:c\n", "a\tb=c", "" },                   // a tab is no separator
        { "!:x\n", "=x", "" },
        { "  !sd 1  \r\n", "sd=1", "" },                 // the line is trimmed first
        { "#boot ok\n", "#boot ok", "" },
        { "@100 3:0.5\n", "", "" },
        { ":MODEL kick\n", "", "" },
        { "\r\n", "", "SerialConnection:: Unknown Response :" },
        { "hello\n", "", "SerialConnection:: Unknown Response :hello" },
        { "MODEL\n", "", "SerialConnection:: Unknown Response :MODEL" },
        { "?!x\n", "", "SerialConnection:: Unknown Response :?!x" },
    };

    for (const auto& c : cases)
    {
        // Both are cleared for each case, so every case checks only what its own bytes caused.
        log.clear();
        received.events.clear();

        ASSERT_TRUE (pty.send (c.bytes));
        // processInput runs on the test thread here, and no message loop runs the poller. Waiting
        // for every byte first makes one call see the whole line.
        ASSERT_TRUE (buffered (connection, (juce::int64) c.bytes.size()));
        connection.processInput();

        if (c.event.isEmpty())
            EXPECT_TRUE (received.events.isEmpty()) << c.bytes << " gave " << received.events.joinIntoString (",");
        else
            EXPECT_EQ (received.events, juce::StringArray (c.event)) << c.bytes;

        if (c.logLine.isEmpty())
            EXPECT_TRUE (log.lines().isEmpty()) << c.bytes << " logged " << log.lines().joinIntoString ("|");
        else
            EXPECT_EQ (log.lines(), juce::StringArray (c.logLine)) << c.bytes;
    }
}

TEST (SerialConnection, AModuleLogLineWithoutItsCallbackIsUnknown)
{
    PseudoTerminal pty;
    LogWatcher log;
    SerialConnection connection;
    ASSERT_TRUE (connection.connect (pty.getSlavePath()));

    // No onLog is set on this connection, so a '#' line falls through to the unknown-response log.
    ASSERT_TRUE (pty.send ("#boot ok\n"));
    ASSERT_TRUE (buffered (connection, 9));
    connection.processInput();
    EXPECT_TRUE (log.contains ("SerialConnection:: Unknown Response :#boot ok"));
}

TEST_F (ConnectedLine, TwoLinesInOneReadAreDispatchedInOnePassAndAHalfLineWaitsForItsLF)
{    juce::SharedResourcePointer<SerialManager> poller;

    // The bytes are two complete lines (15 and 12 bytes) and then "!vers" with no LF. One poller
    // pass must deliver exactly the two complete lines.
    ASSERT_TRUE (pty.send ("!hello kick_v7\n!firmware 7\n!vers"));
    ASSERT_TRUE (buffered (connection, 31));

    poller->timerCallback(); // one pass
    EXPECT_EQ (received.events, juce::StringArray ({ "hello=kick_v7", "firmware=7" }));
    // 5 is the length of "!vers", which stays buffered because it has no LF yet.
    EXPECT_EQ (connection.getInputStream()->getTotalLength(), 5); // "!vers" waits

    // A second pass with no new LF delivers nothing, so the partial line is held back rather than
    // handed on early.
    poller->timerCallback();
    EXPECT_EQ (received.events.size(), 2);

    // "!vers" plus these 7 bytes makes the 12-byte "!version 4\r\n". After trimming it dispatches
    // as version=4 and leaves the input empty.
    ASSERT_TRUE (pty.send ("ion 4\r\n"));
    ASSERT_TRUE (buffered (connection, 12));
    poller->timerCallback();
    EXPECT_EQ (received.events, juce::StringArray ({ "hello=kick_v7", "firmware=7", "version=4" }));
    EXPECT_TRUE (connection.getInputStream()->isExhausted());
}

// Only pumpUntil runs the message loop. The reply can therefore come only from the poller's timer,
// and the callback records which thread it ran on.
TEST (SerialConnection, ThePollerDeliversRepliesOnTheMessageThread)
{
    PseudoTerminal pty;
    SerialConnection connection;
    bool onMessageThread = false;
    juce::StringArray events;
    connection.onResponse = [&] (const juce::String& k, const juce::String& v)
    {
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        events.add (k + "=" + v);
    };
    ASSERT_TRUE (connection.connect (pty.getSlavePath()));

    ASSERT_TRUE (pty.send ("!sd 1\n"));
    EXPECT_TRUE (pumpUntil ([&] { return events.size() == 1; }, 3000));
    EXPECT_TRUE (onMessageThread);
    EXPECT_EQ (events[0], "sd=1");
}

TEST_F (ConnectedLine, GarbageAndBytesAbove127AreLoggedAndTheLineGoesOn)
{
    const char raw[] = "\xff\xfe!x\x01\x02\n" "!hello k\xe9" "ck\n" "\x80\x81\x82\x83\n" "!fi\0rmware 7\n";
    // Taking sizeof minus one keeps the embedded NUL and everything after it, which a C-string
    // constructor would cut off.
    const std::string garbage (raw, sizeof (raw) - 1);
    ASSERT_TRUE (pty.send (garbage));
    ASSERT_TRUE (buffered (connection, (juce::int64) garbage.size()));
    connection.processInput();

    // Of the two dispatched lines, one has a byte above 127, which becomes a single character. The
    // other has a NUL in its name, which is left out, so it still reads firmware=7.
    EXPECT_EQ (received.events, juce::StringArray (juce::String::fromUTF8 ("hello=k\xc3\xa9" "ck"), "firmware=7"));

    const auto unknown = log.linesStartingWith ("SerialConnection:: Unknown Response :");
    // The first and third lines are unknown. The first does not start with '!' because of its
    // leading bytes, and control bytes are logged in escaped form.
    ASSERT_EQ (unknown.size(), 2);
    EXPECT_EQ (unknown[0], juce::String::fromUTF8 ("SerialConnection:: Unknown Response :\xc3\xbf\xc3\xbe!x\\u0001\\u0002"));
    EXPECT_EQ (unknown[1], "SerialConnection:: Unknown Response :\\u0080\\u0081\\u0082\\u0083");

    // Random bytes for a while: nothing breaks, and a proper line still gets through after them.
    juce::Random random (42);
    std::string noise;
    // 64 KiB of random bytes come first. The LF after them ends whatever the noise started, so
    // "!sd 1" then arrives as a line of its own through the poller.
    for (int i = 0; i < 64 * 1024; ++i)
        noise += (char) random.nextInt (256);

    ASSERT_TRUE (pty.send (noise + "\n!sd 1\n"));
    EXPECT_TRUE (pumpUntil ([&] { return received.events.contains ("sd=1"); }, 5000));
}

TEST_F (ConnectedLine, ALongRunWithoutLFIsDroppedAndLoggedOnce)
{
    const std::string run (32 * 1024, 'z');

    // Sixteen runs of 32 KiB add up to 512 KiB with no LF. pumpFor lets the poller work between
    // runs, and the buffer must stay within one line's limit each time.
    for (int i = 0; i < 16; ++i)
    {
        ASSERT_TRUE (pty.send (run));
        pumpFor (5);
        EXPECT_LE (connection.getInputStream()->getTotalLength(), SerialPortInputStream::maxLineLength);
    }

    // The leading LF ends the long run. Only the line after it may be dispatched.
    ASSERT_TRUE (pty.send ("\n!hello kick\n"));
    EXPECT_TRUE (pumpUntil ([&] { return received.events.size() == 1; }, 5000));
    EXPECT_EQ (received.events[0], "hello=kick");

    const auto dropped = log.linesStartingWith ("SerialConnection:: Input dropped: ");
    // However many runs it took, the one overlong line is reported once. Its dropped bytes never
    // show up as an unknown response.
    ASSERT_EQ (dropped.size(), 1) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (dropped[0].startsWith ("SerialConnection:: Input dropped: 1 line(s) longer than 4096 bytes")) << dropped[0];
    EXPECT_TRUE (log.linesStartingWith ("SerialConnection:: Unknown Response").isEmpty());
}

//==============================================================================
TEST (SerialConnection, APathThatNamesNoDeviceDoesNotConnect)
{
    LogWatcher log;
    juce::SharedResourcePointer<SerialManager> poller;
    SerialConnection connection;

    // A failed connect leaves no streams and never registers with the poller, so the shared timer
    // is never started.
    EXPECT_FALSE (connection.connect ("/dev/tulo-no-such-port"));
    EXPECT_FALSE (connection.isConnected());
    EXPECT_EQ (connection.getInputStream(), nullptr);
    EXPECT_EQ (connection.getOutputStream(), nullptr);
    EXPECT_FALSE (poller->isRegistered (&connection));
    EXPECT_FALSE (poller->isTimerRunning());

    // sendCommand still logs the command with no port. The exact log comparison below shows
    // nothing else was logged.
    connection.sendCommand ("zdravo"); // logged, nothing sent, nothing else

    EXPECT_EQ (log.lines(), juce::StringArray ({ "SerialConnection::connect to /dev/tulo-no-such-port",
                                                 "SerialConnection:: serial port does not exist.",
                                                 "SerialConnection::sendCommand zdravo : " }));
}

TEST (SerialConnection, APortThatAnotherOpenerHoldsDoesNotConnect)
{
    PseudoTerminal pty;
    SerialConnection first, second;
    // The first connection holds the port, so the second meets the port's exclusive open or its
    // lock.
    ASSERT_TRUE (first.connect (pty.getSlavePath()));

    LogWatcher log;
    EXPECT_FALSE (second.connect (pty.getSlavePath()));

    // The port is there: the log says why it did not open.
    EXPECT_TRUE (log.contains ("SerialConnection:: serial port did not open: Resource temporarily unavailable (EAGAIN)"));
    EXPECT_FALSE (log.contains ("SerialConnection:: serial port does not exist."));
    EXPECT_EQ (tulo::PortOpenFailure::classify (second.getOpenError()), tulo::PortOpenFailure::Kind::busy);

    // Once the first connection lets go, the same object connects, and its stored open error goes
    // back to 0.
    first.disconnect();
    EXPECT_TRUE (second.connect (pty.getSlavePath()));
    EXPECT_EQ (second.getOpenError(), 0);
}

TEST (SerialConnection, APeerThatHangsUpLeavesAClosedPortAndNoCrash)
{
    PseudoTerminal pty;
    SerialConnection connection;
    Received received;
    received.attach (connection);
    ASSERT_TRUE (connection.connect (pty.getSlavePath()));

    // "!firm" has no LF. It must never be dispatched, even when the line is closed under it.
    ASSERT_TRUE (pty.send ("!hello kick\n!firm"));
    EXPECT_TRUE (pumpUntil ([&] { return received.events.size() == 1; }, 3000));

    int closedCalls = 0;
    // The callback is set after the first reply, so it counts only the close caused by the
    // hang-up.
    connection.onLineClosed = [&] { ++closedCalls; };

    pty.hangUp();
    EXPECT_TRUE (pumpUntil ([&] { return closedCalls > 0; }, 3000));
    EXPECT_FALSE (connection.getPort()->exists());
    EXPECT_FALSE (connection.isConnected());
    EXPECT_FALSE (juce::SharedResourcePointer<SerialManager>()->isRegistered (&connection));

    char byte;
    // The streams still exist after the hang-up, but they refuse all I/O: read gives -1 and write
    // gives false.
    EXPECT_EQ (connection.getInputStream()->read (&byte, 1), -1);
    EXPECT_FALSE (connection.getOutputStream()->write ("x", 1));
    connection.sendCommand ("zdravo"); // refused silently
    pumpFor (100);

    EXPECT_EQ (received.events.size(), 1);
    // The 100 ms of pumping give the poller many chances to report again. The close is still
    // reported exactly once.
    EXPECT_EQ (closedCalls, 1);
    // disconnect on a line the hang-up already closed must also work.
    connection.disconnect();
}

TEST (SerialConnection, ConnectingAgainStopsTheOldStreamsFirst)
{
    PseudoTerminal a, b;
    SerialConnection connection;
    ASSERT_TRUE (connection.connect (a.getSlavePath()));
    // Connecting again with the same object must release the first pseudo-terminal's slave, which
    // the wait below confirms.
    ASSERT_TRUE (connection.connect (b.getSlavePath()));

    EXPECT_TRUE (waitUntil ([&] { return a.slaveClosed(); }, 2000)) << "the first port is still open";

    connection.sendCommand ("zdravo");
    std::string line;
    EXPECT_TRUE (b.receiveLine (line));
    EXPECT_EQ (line, "!zdravo");
}

//==============================================================================
TEST (SerialManager, TheTimerRunsExactlyWhileAConnectionIsRegistered)
{
    // Three connections share one poller, and its 20 ms timer runs exactly while at least one
    // connection is registered.
    PseudoTerminal ptys[3];
    juce::SharedResourcePointer<SerialManager> poller;
    EXPECT_FALSE (poller->isTimerRunning());

    {
        SerialConnection connections[3];

        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE (connections[i].connect (ptys[i].getSlavePath()));
            EXPECT_TRUE (poller->isTimerRunning());
            EXPECT_EQ (poller->getTimerInterval(), 20);
        }

        EXPECT_EQ (poller->getNumConnections(), 3);

        // Disconnecting in any order keeps the timer going until the last registered connection
        // leaves.
        connections[1].disconnect();
        EXPECT_TRUE (poller->isTimerRunning());
        connections[0].disconnect();
        EXPECT_TRUE (poller->isTimerRunning());
        connections[2].disconnect();
        EXPECT_FALSE (poller->isTimerRunning());

        ASSERT_TRUE (connections[0].connect (ptys[0].getSlavePath()));
        EXPECT_TRUE (poller->isTimerRunning());

        // Adding twice lists once; removing a connection that is not listed stops an empty timer.
        poller->addConnection (&connections[0]);
        EXPECT_EQ (poller->getNumConnections(), 1);
        // connections[0] is still listed, so removing an unlisted connection leaves the timer
        // running.
        poller->removeConnection (&connections[1]);
        EXPECT_TRUE (poller->isTimerRunning());
    }

    // Destroying a connected connection unregisters it.
    EXPECT_EQ (poller->getNumConnections(), 0);
    EXPECT_FALSE (poller->isTimerRunning());
}

TEST (SerialManager, OnePollerIsSharedAndTheLastConnectionDestroysIt)
{
    auto a = std::make_unique<SerialConnection>();
    juce::SharedResourcePointer<SerialManager> first;
    // a holds one reference and first holds another, giving 2. A connection holds the poller from
    // construction on, whether or not it is connected.
    EXPECT_EQ (first.getReferenceCount(), 2);

    auto b = std::make_unique<SerialConnection>();
    EXPECT_EQ (first.getReferenceCount(), 3);
    b.reset();
    a.reset();
    // After both connections are gone, only first holds the poller.
    EXPECT_EQ (first.getReferenceCount(), 1);
}

TEST (SerialManager, ACallbackThatDisconnectsDuringAPassIsSafe)
{
    PseudoTerminal ptyA, ptyB, ptyC;
    SerialConnection a, b, c;
    juce::StringArray seen;
    juce::SharedResourcePointer<SerialManager> poller;

    // While the pass is running, this callback disconnects its own connection, with two lines
    // still unread, and also connection b, which the pass has not reached.
    a.onResponse = [&] (const juce::String& k, const juce::String&)
    {
        seen.add ("a:" + k);
        a.disconnect(); // itself, in the middle of its lines
        b.disconnect(); // a later one in the same pass
    };
    b.onResponse = [&] (const juce::String& k, const juce::String&) { seen.add ("b:" + k); };
    c.onResponse = [&] (const juce::String& k, const juce::String&) { seen.add ("c:" + k); };

    ASSERT_TRUE (a.connect (ptyA.getSlavePath()));
    ASSERT_TRUE (b.connect (ptyB.getSlavePath()));
    ASSERT_TRUE (c.connect (ptyC.getSlavePath()));

    ASSERT_TRUE (ptyA.send ("!one\n!two\n!three\n"));
    ASSERT_TRUE (ptyB.send ("!four\n"));
    ASSERT_TRUE (ptyC.send ("!five\n"));
    ASSERT_TRUE (buffered (a, 17));
    ASSERT_TRUE (buffered (b, 6));
    ASSERT_TRUE (buffered (c, 6));

    poller->timerCallback();

    // Only a's first line and c's line are delivered. a's remaining lines and all of b's are
    // skipped, and the pass goes on to c.
    EXPECT_EQ (seen, juce::StringArray ({ "a:one", "c:five" }));
    EXPECT_FALSE (a.isConnected());
    EXPECT_FALSE (b.isConnected());
    EXPECT_EQ (poller->getNumConnections(), 1);
}

TEST (SerialManager, ACallbackThatDestroysItsOwnConnectionDuringAPassIsSafe)
{
    PseudoTerminal ptyA, ptyB;
    auto a = std::make_unique<SerialConnection>();
    SerialConnection b;
    juce::StringArray seen;

    // The connection is destroyed from inside its own callback. The pass must stop touching it and
    // still serve b.
    a->onResponse = [&] (const juce::String& k, const juce::String&)
    {
        seen.add ("a:" + k);
        a.reset();
    };
    b.onResponse = [&] (const juce::String& k, const juce::String&) { seen.add ("b:" + k); };

    ASSERT_TRUE (a->connect (ptyA.getSlavePath()));
    ASSERT_TRUE (b.connect (ptyB.getSlavePath()));
    ASSERT_TRUE (ptyA.send ("!one\n!two\n"));
    ASSERT_TRUE (ptyB.send ("!three\n"));
    ASSERT_TRUE (buffered (*a, 10));
    ASSERT_TRUE (buffered (b, 7));

    juce::SharedResourcePointer<SerialManager> poller;
    poller->timerCallback();

    EXPECT_EQ (seen, juce::StringArray ({ "a:one", "b:three" }));
    EXPECT_EQ (a, nullptr);
}

TEST (SerialManager, TheLastConnectionDestroyedInACallbackTakesThePollerSafely)
{
    PseudoTerminal pty;
    auto a = std::make_unique<SerialConnection>();
    int calls = 0;
    a->onResponse = [&] (const juce::String&, const juce::String&)
    {
        ++calls;
        // a is the only holder of the shared poller here. Resetting it can therefore destroy the
        // poller while the poller's own pass is on the stack.
        a.reset(); // the last holder of the poller goes while the poller's pass runs
    };
    ASSERT_TRUE (a->connect (pty.getSlavePath()));
    ASSERT_TRUE (pty.send ("!one\n!two\n"));

    EXPECT_TRUE (pumpUntil ([&] { return a == nullptr; }, 3000));
    pumpFor (100);
    // "!two" is never delivered, because the connection was gone after its first line.
    EXPECT_EQ (calls, 1);
}

TEST (SerialManager, DisconnectFromAnotherThreadWaitsForThePassToLetGo)
{
    PseudoTerminal pty;
    SerialConnection connection;
    std::atomic<bool> inCallback { false };
    std::atomic<bool> callbackDone { false };
    std::atomic<int> calls { 0 };

    connection.onResponse = [&] (const juce::String&, const juce::String&)
    {
        ++calls;
        inCallback = true;
        // The callback sleeps 150 ms so that the other thread's disconnect lands while the pass is
        // inside it.
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
        callbackDone = true;
    };

    ASSERT_TRUE (connection.connect (pty.getSlavePath()));
    ASSERT_TRUE (pty.send ("!one\n!two\n!three\n"));
    ASSERT_TRUE (buffered (connection, 17));

    std::atomic<bool> callbackWasDoneWhenDisconnected { false };
    std::thread other ([&]
    {
        while (! inCallback)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        // disconnect on the other thread must block until the running callback returns. The flag
        // read right after it proves this.
        connection.disconnect(); // as the upload thread may
        callbackWasDoneWhenDisconnected = callbackDone.load();
    });

    juce::SharedResourcePointer<SerialManager> poller;
    poller->timerCallback();
    other.join();

    EXPECT_TRUE (callbackWasDoneWhenDisconnected);
    EXPECT_EQ (calls, 1); // the pass let go of the connection after its first line
    EXPECT_FALSE (connection.isConnected());
    EXPECT_EQ (poller->getNumConnections(), 0);
}

// Four worker threads connect, send, write and disconnect 15 times each while the main thread
// pumps the message loop. Each poller pass therefore runs while registrations change.
TEST (SerialManager, ConnectionsMadeAndDroppedOnOtherThreadsWhileThePollerRuns)
{
    PseudoTerminal ptys[4];
    SerialConnection connections[4];
    std::atomic<int> lines { 0 };

    for (auto& c : connections)
        c.onResponse = [&] (const juce::String&, const juce::String&) { ++lines; };

    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;

    for (int i = 0; i < 4; ++i)
        workers.emplace_back ([&, i]
        {
            for (int round = 0; round < 15 && ! stop; ++round)
            {
                if (connections[i].connect (ptys[i].getSlavePath()))
                {
                    ptys[i].send ("!tick 1\n!tock 2\n");
                    // Each worker sleeps a different time (15, 20, 25 or 30 ms), which staggers
                    // the connects and disconnects between workers.
                    std::this_thread::sleep_for (std::chrono::milliseconds (15 + 5 * i));
                    connections[i].sendCommand ("zdravo");
                    connections[i].disconnect();
                    // This reads away whatever waits at the pseudo-terminal, including the
                    // "!zdravo" just sent.
                    ptys[i].receiveFor (0);
                }
            }
        });

    std::atomic<int> finished { 0 };
    std::thread watcher ([&]
    {
        for (auto& w : workers)
            w.join();
        finished = 1;
    });

    pumpUntil ([&] { return finished.load() == 1; }, 60000);
    stop = true;
    watcher.join();

    juce::SharedResourcePointer<SerialManager> poller;
    EXPECT_EQ (poller->getNumConnections(), 0);
    EXPECT_FALSE (poller->isTimerRunning());
    // Lines counted across all rounds show that replies were delivered while connections came and
    // went.
    EXPECT_GT (lines.load(), 0);
}
