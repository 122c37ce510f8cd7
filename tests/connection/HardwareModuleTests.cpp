// The module, its handshake, options, commands and streams, with the test playing
// the module on the master side of a real pseudo-terminal.
#include "connection/HardwareModule.h"
#include "connection/ModuleIds.h"

#include "LogWatcher.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace tulo::test;
using tulo::ConnectionState;
using tulo::HardwareModule;

namespace
{
// The seven replies of a full handshake, in the order the handshake expects them; the type is the
// text of hello up to "_", so "kick_v7" gives kick.
const char* const handshakeReplies[] = { "!hello kick_v7", "!firmware 7", "!version 4", "!sd 1",
                                         "!size 16", "!quadState 3", "!quad 2" };

// A board whose only interface is "Serial" at the given path; the location also names the module's
// tree, and it decides whether two modules are equal.
tulo::BoardDevice boardOn (const juce::String& serialPath, const juce::String& location = "usb-1-2")
{
    tulo::BoardDevice board;
    board.tag = "1001-Teensy";
    board.location = location;
    board.model = "Teensy 3.2";
    board.description = "USB Serial";
    board.serial = "1001";
    board.interfaces = { { "Serial", serialPath } };
    return board;
}

/** The model record that the replies of handshakeReplies give, in whatever case their keys came. */
void expectTheRecordOfTheHandshakeReplies (const HardwareModule& module)
{
    EXPECT_EQ (module.getType(), "kick");
    // "BD" is the type code the module gives for kick.
    EXPECT_EQ (module.getTypeCode(), "BD");
    EXPECT_EQ (module.getFirmware(), 7);
    EXPECT_EQ (module.getVersion(), 4);
    EXPECT_TRUE (module.hasSdCard());
    EXPECT_EQ (module.getModel().size, 16);
    EXPECT_EQ (module.getModel().quadState, 3);
    EXPECT_EQ (module.getModel().quad, 2);
}

/** A module on a pseudo-terminal whose master side the test drives, with everything it
    publishes and every value its tree's connection state takes.
*/
struct ModuleOnPty
{
    /** With no board given, the module's board has the test's pseudo-terminal as "Serial". */
    explicit ModuleOnPty (std::optional<tulo::BoardDevice> boardToUse = std::nullopt)
        : board (boardToUse ? *boardToUse : boardOn (pty.getSlavePath())),
          tree (board.location),
          module (std::make_unique<HardwareModule> (tree, nullptr, board))
    {
        // Published states are recorded as ints; the tree's states are recorded separately, and
        // the two lists differ because the 0 that connect sets in the tree is not published.
        stateSubscription = module->getConnectionStateObservable().subscribe ([this] (ConnectionState s) { published.push_back ((int) s); });
        responseSubscription = module->getResponseObservable().subscribe ([this] (const HardwareModule::Response& r)
                                                                          { responses.add (r.first + "=" + r.second); });
        // Only changes of connectionState are recorded.
        module->onPropertyChanged = [this] (const juce::Identifier& id)
        {
            if (id == tulo::ModuleIds::connectionState)
                treeStates.push_back ((int) tree[id]);
        };
    }

    ~ModuleOnPty()
    {
        // The callbacks capture this, and published and responses are destroyed before module, so
        // the subscriptions are ended before any member goes.
        stateSubscription.unsubscribe();
        responseSubscription.unsubscribe();
    }

    /** Connects and takes the "!zdravo" line on the master side. */
    void connectAndExpectHello()
    {
        // connect opens the port and sends the hello command, which the master side must read back
        // as one line.
        ASSERT_TRUE (module->connect());
        std::string line;
        ASSERT_TRUE (pty.receiveLine (line));
        ASSERT_EQ (line, "!zdravo");
    }

    // An ASSERT inside a void helper returns only from the helper; the test itself carries on.
    void reply (const std::string& line) { ASSERT_TRUE (pty.sendLine (line)); }

    void replyHandshake()
    {
        for (auto* line : handshakeReplies)
            reply (line);
    }

    bool waitForState (ConnectionState s, int timeoutMs = 3000)
    {
        // State changes arrive through the message loop, so this polls while pumping it.
        return pumpUntil ([&] { return module->getConnectionState() == s; }, timeoutMs);
    }

    // Declared first, so the pseudo-terminal exists before board, which the constructor may build
    // from its slave path.
    PseudoTerminal pty;
    tulo::BoardDevice board;
    juce::ValueTree tree;
    // Held by pointer so that a test can destroy the module early, on another thread too.
    std::unique_ptr<HardwareModule> module;
    std::vector<int> published, treeStates;
    juce::StringArray responses;
    rx::subscription stateSubscription, responseSubscription;
};
} // namespace

//==============================================================================
TEST (HardwareModule, ConstructionBindsTheTreeAndSendsNothing)
{
    // The watcher is made before the module, so any logging in the constructor would be caught;
    // the check below shows that there is none.
    LogWatcher log;
    juce::ValueTree tree ("usb-1-2");
    HardwareModule module (tree, nullptr, boardOn ("/dev/null"));

    // A new module reads as connecting although its tree has no state property.
    EXPECT_EQ (module.getConnectionState(), ConnectionState::connecting);
    EXPECT_FALSE (tree.hasProperty (tulo::ModuleIds::connectionState));
    EXPECT_FALSE (module.isChangingFirmware());
    EXPECT_FALSE (module.isSendingBankPresets());
    ASSERT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (tree.getChild (0).getType(), tulo::ModuleIds::MODULE_PROPERTIES);
    // getProperties returns the child itself, so writes to it reach the tree.
    EXPECT_EQ (module.getProperties(), tree.getChild (0)); // the same tree, not a copy
    EXPECT_FALSE (module.isHandshakeComplete());
    EXPECT_EQ (module.getUpgradeVersion(), 0);
    EXPECT_FALSE (module.isRecognised());
    EXPECT_EQ (module.getKnownType(), "");
    EXPECT_TRUE (log.lines().isEmpty());

    module.setChangingFirmware (true);
    module.setSendingBankPresets (true);
    // The setters write through to the module's tree.
    EXPECT_TRUE ((bool) tree[tulo::ModuleIds::changingFirmware]);
    EXPECT_TRUE ((bool) tree[tulo::ModuleIds::sendingBankPresets]);
    module.setUpgradeVersion (7);
    module.setRecognised();
    module.setKnownType ("snare");
    EXPECT_EQ (module.getUpgradeVersion(), 7);
    EXPECT_TRUE (module.isRecognised());
    EXPECT_EQ (module.getKnownType(), "snare");

    // A property that differs only in case is another property.
    tree.setProperty ("ConnectionState", 4, nullptr);
    EXPECT_EQ (module.getConnectionState(), ConnectionState::connecting);
    // Writing 5 to the real property makes the module timed out: the state is read from the tree
    // each time.
    tree.setProperty (tulo::ModuleIds::connectionState, 5, nullptr);
    EXPECT_TRUE (module.isTimedOut());

    juce::ValueTree other ("USB-1-2");
    HardwareModule same (other, nullptr, boardOn ("/dev/null", "USB-1-2"));
    HardwareModule different (juce::ValueTree ("usb-1-3"), nullptr, boardOn ("/dev/null", "usb-1-3"));
    // Equality compares locations ignoring case: "USB-1-2" equals "usb-1-2", while "usb-1-3" does
    // not.
    EXPECT_TRUE (module == same);
    EXPECT_FALSE (module == different);
}

TEST (HardwareModule, SevenRepliesCompleteTheHandshake)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();

    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
    EXPECT_TRUE (m.published.empty()); // connecting is not published by connect

    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));
    pumpFor (50);

    // 4 is connected; the tree saw the 0 set by connect and then 4, but only 4 was published.
    EXPECT_EQ (m.published, std::vector<int> ({ 4 }));
    EXPECT_EQ (m.treeStates, std::vector<int> ({ 0, 4 }));
    EXPECT_TRUE (m.module->isConnected());
    EXPECT_TRUE (m.module->isHandshakeComplete());
    EXPECT_TRUE (m.module->getHandshake().isComplete());
    expectTheRecordOfTheHandshakeReplies (*m.module);
    EXPECT_TRUE (m.responses.isEmpty()); // handshake replies are not published as responses

    const auto path = m.pty.getSlavePath();
    // The whole log in order: connect, creation of the port, the hello sent, then for each reply
    // its raw line and the handshake's match, and finally completion and the type.
    juce::StringArray expected { "HardwareModule::connect usb-1-2",
                                 "SerialConnection::connect to " + path,
                                 "SerialConnection:: serial port created.",
                                 "HardwareModule:: serial connected to device with tag 1001-Teensy",
                                 "SerialConnection::sendCommand zdravo : " };
    const juce::StringArray keys { "hello", "firmware", "version", "sd", "size", "quadState", "quad" };
    const juce::StringArray values { "kick_v7", "7", "4", "1", "16", "3", "2" };

    for (int i = 0; i < 7; ++i)
    {
        // "(0)" is the connection state at the moment the reply arrived: it is 4 once connected
        // and 5 after a time-out, as later checks show.
        expected.add ("Device Response:: " + path + "(0) : " + keys[i] + " -> " + values[i]);
        expected.add ("ModuleHandshake:: message matched : " + keys[i]);
    }

    expected.add ("ModuleHandshake:: complete.");
    expected.add ("TuloModel::setHandshakeInfo. Type is kick from hello kick_v7");
    expected.add ("HardwareModule::Handshake Complete for kick");
    EXPECT_EQ (log.lines(), expected) << log.lines().joinIntoString ("\n");

    // Once connected, replies are published; status replies are stored silently.
    LogWatcher after;
    // cpu and AudioMem are stored without being published or logged; "blocks x" stores 0 because x
    // is not a number; pong is published and logged; a "#" line is logged as the board's own log.
    m.reply ("!cpu 42");
    m.reply ("!AudioMem 7");
    m.reply ("!blocks x");
    m.reply ("!pong 1");
    m.reply ("#ready");
    // Waits for both the one response and the three log lines, since both arrive through the
    // message loop.
    ASSERT_TRUE (pumpUntil ([&] { return m.responses.size() == 1 && after.lines().size() >= 3; }, 3000));
    EXPECT_EQ (m.module->getCpu(), 42);
    EXPECT_EQ (m.module->getAudiomem(), 7);
    EXPECT_EQ (m.module->getBlocks(), 0);
    EXPECT_EQ (m.responses, juce::StringArray ("pong=1"));
    EXPECT_EQ (after.lines(), juce::StringArray ("Device Response:: " + path + "(4) : pong -> 1",
                                                 "HardwareModule::CMD:pong -> 1",
                                                 "HardwareModule::log::1001-Teensy: ready"));
    // Later replies do not publish the state again.
    EXPECT_EQ (m.published, std::vector<int> ({ 4 }));
}

TEST (HardwareModule, ALateModuleGivesConnectingThenTimedOutThenConnected)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();
    // Only the first of the seven replies is sent, so the handshake stalls.
    m.reply ("!hello snare");

    ASSERT_TRUE (m.waitForState (ConnectionState::timedOut, 6000));
    EXPECT_TRUE (log.contains ("HardwareModule::Handshake Timed out"));
    // Only timed out (5) is published; connecting never was.
    EXPECT_EQ (m.published, std::vector<int> ({ 5 }));
    EXPECT_FALSE (m.module->isHandshakeComplete());

    // About six seconds after connect the rest arrives: the handshake goes on from where it was.
    pumpFor (1500);
    // Replies 2 to 7 carry on from firmware: the handshake kept its place and the type from hello.
    for (int i = 1; i < 7; ++i)
        m.reply (handshakeReplies[i]);

    ASSERT_TRUE (m.waitForState (ConnectionState::connected));
    EXPECT_EQ (m.published, std::vector<int> ({ 5, 4 }));
    EXPECT_EQ (m.treeStates, std::vector<int> ({ 0, 5, 4 }));
    EXPECT_EQ (m.module->getType(), "snare");
    // The state 5 in the log line shows that the reply arrived while the module was timed out.
    EXPECT_TRUE (log.contains ("Device Response:: " + m.pty.getSlavePath() + "(5) : firmware -> 7"));
    // The time-out is logged once; no second time-out is armed.
    EXPECT_EQ (log.linesStartingWith ("HardwareModule::Handshake Timed out").size(), 1);
}

TEST (HardwareModule, AReplyOutOfOrderIsSkipped)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();

    // version before firmware: dropped; then sd while version is awaited: dropped too.
    for (const auto* line : { "!hello kick", "!version 9", "!firmware 6", "!sd 1", "!version 3",
                              "!sd 0", "!size 1", "!quadState 0", "!quad 0" })
        m.reply (line);

    ASSERT_TRUE (m.waitForState (ConnectionState::connected));
    EXPECT_EQ (log.linesStartingWith ("ModuleHandshake:: message not matched : "),
               juce::StringArray ({ "ModuleHandshake:: message not matched : version",
                                    "ModuleHandshake:: message not matched : sd" }));
    EXPECT_EQ (m.module->getFirmware(), 6);
    EXPECT_EQ (m.module->getVersion(), 3);  // the value that came in its turn
    EXPECT_FALSE (m.module->hasSdCard());
    EXPECT_EQ (m.published, std::vector<int> ({ 4 }));
}

TEST (HardwareModule, KeysMatchByPrefixIgnoringCase)
{
    // A handshake on its own, without a module.
    tulo::ModuleHandshake handshake;
    LogWatcher log;

    // The return value says whether the handshake is now complete, not whether the key matched:
    // "Hello" matches hello ignoring case and is stored under its own spelling, and "firmwareX"
    // matches firmware because it starts with it.
    EXPECT_FALSE (handshake.messageMatched ("Hello", "a"));
    EXPECT_FALSE (handshake.messageMatched ("firmwareX", "7"));
    // hello is past, so version is awaited; this reply is neither matched nor stored.
    EXPECT_FALSE (handshake.messageMatched ("hello", "b")); // out of turn now
    EXPECT_EQ (handshake.getInfo().count ("Hello"), 1u);
    EXPECT_EQ (handshake.getInfo().count ("firmwareX"), 1u);
    EXPECT_EQ (handshake.getInfo().count ("hello"), 0u);

    for (const auto* key : { "version", "sd", "size", "quadState" })
        EXPECT_FALSE (handshake.messageMatched (key, "1"));

    EXPECT_TRUE (handshake.messageMatched ("quad", "1"));
    EXPECT_TRUE (handshake.isComplete());
    // Once complete, any message returns true.
    EXPECT_TRUE (handshake.messageMatched ("anything", "1")); // complete stays complete

    handshake.reset();
    EXPECT_FALSE (handshake.isComplete());
    // reset clears only completion; the seven stored values remain, and "complete." was logged
    // once.
    EXPECT_EQ (handshake.getInfo().size(), 7u); // values are kept across a reset
    EXPECT_EQ (log.linesStartingWith ("ModuleHandshake:: complete.").size(), 1);
}

TEST (HardwareModule, KeysInAnotherCaseOrLongerFillTheRecordAsTheyMatched)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();

    // "sdcard" and "QUADS" match by prefix, and "quadstate" matches quadState ignoring case, each
    // in its turn.
    for (const auto* line : { "!HELLO kick_v7", "!Firmware 7", "!VERSION 4", "!sdcard 1", "!Size 16", "!quadstate 3", "!QUADS 2" })
        m.reply (line);

    ASSERT_TRUE (m.waitForState (ConnectionState::connected));
    expectTheRecordOfTheHandshakeReplies (*m.module);
    EXPECT_TRUE (m.module->isHandshakeComplete());
    EXPECT_EQ (m.published, std::vector<int> ({ 4 }));
    // The model record is filled from keys in whatever case they came, with no missing-reply line.
    EXPECT_TRUE (log.linesStartingWith ("TuloModel::setHandshakeInfo. Missing reply").isEmpty());
    // The key is stored as it was received.
    EXPECT_EQ (m.module->getHandshake().getInfo().count ("HELLO"), 1u); // stored as received
}

TEST (HardwareModule, AHandshakeWithoutAKnownDrumTypeFailsLikeATimeOut)
{
    // Three hellos with no known drum type: cowbell, an empty type before "_", and the type code
    // "BD" given as the type.
    for (const auto* hello : { "!hello cowbell_v7", "!hello _kick", "!hello BD" })
    {
        ModuleOnPty m;
        LogWatcher log;
        m.connectAndExpectHello();
        m.reply (hello);

        for (int i = 1; i < 7; ++i)
            m.reply (handshakeReplies[i]);

        ASSERT_TRUE (m.waitForState (ConnectionState::timedOut)) << hello;
        pumpFor (50);

        // Derives the logged type as the handshake does, after the space and up to "_":
        // "cowbell_v7" gives cowbell, "_kick" gives "", and "BD" gives BD.
        const auto type = juce::String (hello).fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("_", false, false);
        EXPECT_EQ (log.linesStartingWith ("HardwareModule::Handshake without a known drum type"),
                   juce::StringArray ("HardwareModule::Handshake without a known drum type: " + type)) << hello;
        EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Complete").isEmpty()) << hello;
        // Fails like a time-out: 5 is published and the handshake never completes.
        EXPECT_EQ (m.published, std::vector<int> ({ 5 })) << hello;
        EXPECT_EQ (m.treeStates, std::vector<int> ({ 0, 5 })) << hello;
        EXPECT_FALSE (m.module->isHandshakeComplete()) << hello;

        // Further replies change nothing, and no time-out follows.
        m.reply ("!hello kick");
        pumpFor (100);
        EXPECT_TRUE (m.module->isTimedOut()) << hello;
    }
}

TEST (HardwareModule, AReconnectKeepsItsWholeTimeOut)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();
    // Taken after the hello was received, as an upper bound for when the first attempt's time-out
    // was armed.
    const auto firstConnect = juce::Time::getMillisecondCounter();

    pumpFor (1600);
    // The wait for the slave to close makes sure the port is free before the module connects
    // again.
    m.module->disconnect();
    ASSERT_TRUE (waitUntil ([&] { return m.pty.slaveClosed(); }, 2000));
    const auto secondConnect = juce::Time::getMillisecondCounter();
    m.connectAndExpectHello();

    // The first attempt's time would be up at 4.0 s: the new attempt still waits.
    const auto untilFirstTimeOutIsPast = (juce::int64) firstConnect + HardwareModule::handshakeTimeoutMs + 500
                                         - (juce::int64) juce::Time::getMillisecondCounter();
    pumpFor ((int) juce::jmax ((juce::int64) 0, untilFirstTimeOutIsPast));
    // Still connecting: disconnect cancelled the first timer, and the reconnect started a new one
    // that runs its full length.
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
    EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Timed out").isEmpty());

    // JUCE's timer thread counts a new timer down from its own last tick, up to 100 ms before
    // the timer was started, so the time-out may come that much early (and a millisecond of
    // rounding on top).
    ASSERT_TRUE (m.waitForState (ConnectionState::timedOut, 3000));
    // Measured from just before the second connect.
    EXPECT_GE (juce::Time::getMillisecondCounter() - secondConnect, (juce::uint32) HardwareModule::handshakeTimeoutMs - 110);
    // 0 comes from the disconnect, then 5 from the second attempt's time-out alone.
    EXPECT_EQ (m.published, std::vector<int> ({ 0, 5 }));
    EXPECT_EQ (log.linesStartingWith ("HardwareModule::Handshake Timed out").size(), 1);
}

TEST (HardwareModule, ADisconnectWhileConnectingCancelsTheTimeOut)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();
    pumpFor (200);
    // Disconnect while connecting publishes 0 once and cancels the armed time-out.
    m.module->disconnect();

    pumpFor (HardwareModule::handshakeTimeoutMs + 500);
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
    EXPECT_EQ (m.published, std::vector<int> ({ 0 }));
    EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Timed out").isEmpty());
}

TEST (HardwareModule, AModuleDestroyedBeforeItsTimeOutLeavesNoTimeOutLine)
{
    LogWatcher log;

    {
        ModuleOnPty m;
        m.connectAndExpectHello();
        pumpFor (200);
        // The module is destroyed within its time-out; the wait below runs past the moment the
        // timer would have fired.
        m.module.reset();
        EXPECT_TRUE (log.contains ("HardwareModule::Destroy Module. "));
    }

    pumpFor (HardwareModule::handshakeTimeoutMs + 500);
    EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Timed out").isEmpty());
}

TEST (HardwareModule, AModuleDestroyedOnAnotherThreadLeavesNoTimeOut)
{
    LogWatcher log;

    {
        ModuleOnPty m;
        m.connectAndExpectHello();
        // Reset on a new thread and joined, so the timer is cancelled away from the message
        // thread.
        std::thread ([&m] { m.module.reset(); }).join(); // as the upload thread removes a board
        EXPECT_TRUE (log.contains ("HardwareModule::Destroy Module. "));
    }

    pumpFor (HardwareModule::handshakeTimeoutMs + 500);
    EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Timed out").isEmpty());
}

TEST (HardwareModule, ABoardWithAHalfKayInterfaceGoesToLoaderModeWithoutAPort)
{
    PseudoTerminal pty;
    auto board = boardOn (pty.getSlavePath());
    // A halfkay interface next to Serial is enough: connect returns false and opens no port.
    board.interfaces.push_back ({ "halfkay", "" });
    ModuleOnPty m (board);
    LogWatcher log;

    EXPECT_FALSE (m.module->connect());
    EXPECT_TRUE (m.module->isInLoaderMode());
    // 6 is loader mode; it is set in the tree but not published.
    EXPECT_EQ (m.treeStates, std::vector<int> ({ 6 }));
    EXPECT_TRUE (m.published.empty());
    EXPECT_EQ (m.module->connection.getPort(), nullptr);
    EXPECT_EQ (log.lines(), juce::StringArray ({ "HardwareModule::connect usb-1-2", "HardwareModule:: set to loader mode" }));
    // Nothing was written to the port.
    EXPECT_TRUE (pty.receiveFor (200).empty());

    // Disconnect in loader mode closes nothing but publishes connecting.
    log.clear();
    m.module->disconnect();
    // In loader mode disconnect logs only its own line, since there is no port to close, and
    // publishes 0.
    EXPECT_EQ (m.published, std::vector<int> ({ 0 }));
    EXPECT_EQ (log.lines(), juce::StringArray ("HardwareModule::Disconnect"));
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
}

TEST (HardwareModule, ABoardWithoutASerialInterfaceFailsWithInterfaceNotFound)
{
    // With no interfaces at all, connect throws from the path lookup and the state stays
    // connecting.
    tulo::BoardDevice board = boardOn ("");
    board.interfaces.clear();
    ModuleOnPty m (board);

    try
    {
        m.module->connect();
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Interface not found");
    }

    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
}

//==============================================================================
TEST (HardwareModule, APathThatNamesNoDeviceFailsTheConnectAndArmsNoTimeOut)
{
    // On a missing path connect returns false after four log lines and arms no time-out: nothing
    // more is logged or published during the time-out's length.
    ModuleOnPty m (boardOn ("/dev/tulo-no-such-port"));
    LogWatcher log;

    EXPECT_FALSE (m.module->connect());
    EXPECT_EQ (log.lines(), juce::StringArray ({ "HardwareModule::connect usb-1-2",
                                                 "SerialConnection::connect to /dev/tulo-no-such-port",
                                                 "SerialConnection:: serial port does not exist.",
                                                 "HardwareModule:: serial connect failed for usb-1-2" }));

    pumpFor (HardwareModule::handshakeTimeoutMs + 300);
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
    EXPECT_TRUE (m.published.empty());
    EXPECT_EQ (log.lines().size(), 4);
}

TEST (HardwareModule, APortThatAnotherOpenerHoldsFailsTheConnect)
{
    PseudoTerminal pty;
    // Another SerialConnection opens the slave first, so the module's connect fails.
    tulo::SerialConnection other;
    ASSERT_TRUE (other.connect (pty.getSlavePath()));

    ModuleOnPty m (boardOn (pty.getSlavePath()));
    LogWatcher log;
    EXPECT_FALSE (m.module->connect());
    EXPECT_TRUE (log.contains ("HardwareModule:: serial connect failed for usb-1-2"));
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
}

TEST (HardwareModule, APeerThatHangsUpMidHandshakeLeavesAClosedPortAndNoCrash)
{
    ModuleOnPty m;
    m.connectAndExpectHello();
    m.reply ("!hello kick");
    m.reply ("!firmware 7");
    pumpFor (100);

    LogWatcher log;
    // The master side hangs up after two replies, in the middle of the handshake.
    m.pty.hangUp();
    auto& connection = m.module->connection;
    ASSERT_TRUE (pumpUntil ([&] { return log.contains ("HardwareModule::Line closed usb-1-2"); }, 3000));

    // The hang-up closed the connection: its streams are gone, and what is sent goes nowhere.
    EXPECT_FALSE (connection.isConnected());
    EXPECT_EQ (connection.getInputStream(), nullptr);
    EXPECT_EQ (connection.getOutputStream(), nullptr);
    // With the streams gone, trigger and sendParam do not crash; the state stays connecting and
    // nothing is published.
    m.module->trigger();                // logged, not sent
    m.module->sendParam (1, 0.5f);
    pumpFor (100);
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);

    m.module->disconnect();
    // Disconnect still publishes 0, once.
    EXPECT_EQ (m.published, std::vector<int> ({ 0 }));
    m.module.reset();
}

TEST (HardwareModule, AConnectedModuleWhoseLineHangsUpLeavesTheConnectedStateAtOnce)
{
    ModuleOnPty m;
    m.connectAndExpectHello();
    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));

    LogWatcher log;
    m.pty.hangUp();
    // A hang-up while connected publishes 0 within a second without disconnect being called.
    ASSERT_TRUE (m.waitForState (ConnectionState::connecting, 1000));
    EXPECT_EQ (m.published, std::vector<int> ({ 4, 0 }));
    EXPECT_EQ (m.treeStates, std::vector<int> ({ 0, 4, 0 }));
    EXPECT_TRUE (log.contains ("HardwareModule::Line closed usb-1-2"));
    EXPECT_FALSE (m.module->connection.isConnected());

    // No second 0 follows.
    pumpFor (200); // told once
    EXPECT_EQ (m.published, std::vector<int> ({ 4, 0 }));
}

//==============================================================================
TEST (HardwareModule, EepromRepliesFillModuleProperties)
{
    ModuleOnPty m;
    m.connectAndExpectHello();

    // While connecting, an eeprom reply is logged, not matched and not published.
    {
        LogWatcher log;
        // Before the handshake completes, an eeprom reply is treated as a handshake reply that
        // does not match.
        m.reply ("!eeprom 2:1");
        ASSERT_TRUE (pumpUntil ([&] { return log.lines().size() >= 2; }, 3000));
        EXPECT_EQ (log.lines(), juce::StringArray ("Device Response:: " + m.pty.getSlavePath() + "(0) : eeprom -> 2:1",
                                                   "ModuleHandshake:: message not matched : eeprom"));
        EXPECT_TRUE (m.responses.isEmpty());
        EXPECT_EQ (m.module->getProperties().getNumProperties(), 0);
    }

    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));

    // Each value is "index:number"; a reply of exactly two pieces sets the index's property to an
    // int parsed from the number, and any other reply leaves the tree alone.
    struct Case { const char* value; const char* property; juce::var expected; };
    // Trace: "3:12abc" gives 12; "2:1:0" and "21" leave property 2 at the 1 set by the first case;
    // "2:" gives 0; "4: -3" gives -3.
    const Case cases[] = {
        { "2:1", "2", 1 },
        { "0:5", "0", 5 },
        { "3:12abc", "3", 12 },
        { "2:1:0", "2", 1 },   // three pieces: nothing changes
        { "21", "2", 1 },      // no colon: nothing changes
        { "2:", "2", 0 },      // empty second piece: 0
        { "4: -3", "4", -3 },
    };

    for (const auto& c : cases)
    {
        const int before = m.responses.size();
        m.reply (std::string ("!eeprom ") + c.value);
        // Every eeprom reply is published as a response, whether or not it changed a property.
        ASSERT_TRUE (pumpUntil ([&] { return m.responses.size() == before + 1; }, 3000)) << c.value;
        EXPECT_EQ (m.responses[before], juce::String ("eeprom=") + c.value);

        const auto props = m.module->getProperties();
        EXPECT_EQ (props[c.property], c.expected) << c.value;
        EXPECT_TRUE (props[c.property].isInt()) << c.value;
    }

    EXPECT_FALSE (m.module->getProperties().hasProperty ("21"));
    // Four properties: 0, 2, 3 and 4; "21" added none.
    EXPECT_EQ (m.module->getProperties().getNumProperties(), 4);
    EXPECT_EQ (m.module->getProperties().getType(), tulo::ModuleIds::MODULE_PROPERTIES);
}

TEST (HardwareModule, OptionsAndCommandsLeaveAsLines)
{
    ModuleOnPty m;
    m.connectAndExpectHello();

    struct OptionCase { int option, value; std::string line; };
    // Option 0 writes to address 0, 1 to 2, 2 to 3, 3 to 4, and any other option to 255; option 1
    // writes 7 for any positive value and 0 otherwise, while the others write their value as
    // given.
    const OptionCase options[] = {
        { 1, 1, "!eepromW 2:7" },
        { 1, 5, "!eepromW 2:7" },
        { 1, 0, "!eepromW 2:0" },
        { 1, -1, "!eepromW 2:0" },
        { 0, 5, "!eepromW 0:5" },
        { 2, 1, "!eepromW 3:1" },
        { 3, 2, "!eepromW 4:2" },
        { 9, 4, "!eepromW 255:4" },
        { -1, 0, "!eepromW 255:0" },
    };

    for (const auto& c : options)
    {
        // Sent before the handshake has completed: writes go out while connecting.
        m.module->writeOption ({ c.option, c.value });
        std::string line;
        ASSERT_TRUE (m.pty.receiveLine (line));
        EXPECT_EQ (line, c.line) << c.option << "/" << c.value;
    }

    // While connecting, writes leave the tree unchanged.
    EXPECT_EQ (m.module->getProperties().getNumProperties(), 0); // a write does not change the tree

    struct CommandCase { std::function<void()> send; std::string line; };
    // requestEeprom maps its argument to an address as writeOption does (1 to 2, 3 to 4, 7 to
    // 255); sendCommand sends its arguments unchanged.
    const CommandCase commands[] = {
        { [&] { m.module->requestEeprom (0); }, "!eeprom 0" },
        { [&] { m.module->requestEeprom (1); }, "!eeprom 2" },
        { [&] { m.module->requestEeprom (3); }, "!eeprom 4" },
        { [&] { m.module->requestEeprom (7); }, "!eeprom 255" },
        { [&] { m.module->trigger(); }, "!trigger" },
        { [&] { m.module->save (12); }, "!save 12" },
        { [&] { m.module->sendCommand ("eeprom", "3"); }, "!eeprom 3" },
        { [&] { m.module->connection.sendCommand ("save", "0"); }, "!save 0" },
    };

    for (const auto& c : commands)
    {
        c.send();
        std::string line;
        ASSERT_TRUE (m.pty.receiveLine (line));
        EXPECT_EQ (line, c.line);
    }

    // The locate line holds the command mark, the word and the line end, with no blank.
    m.module->trigger();
    // Exactly nine bytes: the line ends with a single LF.
    EXPECT_EQ (m.pty.receiveBytes (9), "!trigger\n");
}

TEST (HardwareModule, AWriteWhileConnectedBecomesTheStoredOption)
{
    ModuleOnPty m;
    m.connectAndExpectHello();
    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));

    struct Case { int option, value; const char* property; int stored; };
    // Once connected, a write stores the value the module would report, so option 1 with 1 stores
    // 7.
    const Case cases[] = {
        { 0, 1, "0", 1 },
        { 1, 1, "2", 7 },   // what the module stores, as its "eeprom" read reports it
        { 1, 0, "2", 0 },
        { 2, 2, "3", 2 },
        { 3, 1, "4", 1 },
    };

    for (const auto& c : cases)
    {
        m.module->writeOption ({ c.option, c.value });
        std::string line;
        ASSERT_TRUE (m.pty.receiveLine (line));
        EXPECT_EQ (m.module->getProperties()[c.property], juce::var (c.stored)) << c.option << "/" << c.value;
    }

    // The four properties are the ones the cases above set.
    m.module->writeOption ({ 9, 4 }); // no such option: sent to 255, stored nowhere
    EXPECT_EQ (m.module->getProperties().getNumProperties(), 4);
    EXPECT_TRUE (m.responses.isEmpty()); // nothing is published as if the module had replied
}

TEST (HardwareModule, ParameterValuesAreWrittenInGeneralNotation)
{
    struct Case { int index; float value; const char* text; };
    // Written as printf's %g, with six significant digits: 1/3 gives 0.333333, 1234567 gives
    // 1.23457e+06, 0.00001 gives 1e-05, and 123456 stays as it is.
    const Case cases[] = {
        { 3, 0.5f, "0.5" },
        { 0, 100.0f, "100" },
        { 1, 0.25f, "0.25" },
        { 2, 0.1f, "0.1" },
        { 4, 1.0f / 3.0f, "0.333333" },
        { 5, 0.00001f, "1e-05" },
        { 6, 1234567.0f, "1.23457e+06" },
        { 7, -3.0f, "-3" },
        { -1, 0.0f, "0" },
        { 8, 0.0001f, "0.0001" },
        { 9, 123456.0f, "123456" },
        { 10, -0.75f, "-0.75" },
    };

    ModuleOnPty m;
    m.connectAndExpectHello();

    for (const auto& c : cases)
    {
        EXPECT_EQ (HardwareModule::formatParameterValue (c.value), c.text) << c.text;

        // Each line is "@100 index:value"; a negative index is sent as it is.
        m.module->sendParam ({ c.index, c.value });
        std::string line;
        ASSERT_TRUE (m.pty.receiveLine (line));
        EXPECT_EQ (line, "@100 " + std::to_string (c.index) + ":" + c.text);
    }

    // The pair form and the two-argument form send the same.
    m.module->sendParam (std::make_pair (3, 0.5f));
    // Eleven bytes: "@100 3:0.5" followed by LF.
    EXPECT_EQ (m.pty.receiveBytes (11), "@100 3:0.5\n");
}

TEST (HardwareModule, DisconnectClosesThePortAndPublishesConnecting)
{
    ModuleOnPty m;
    m.connectAndExpectHello();
    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));

    LogWatcher log;
    m.module->disconnect();
    // Disconnect logs its own line and the connection's, then publishes 0.
    EXPECT_EQ (log.lines(), juce::StringArray ({ "HardwareModule::Disconnect", "SerialConnection::disconnect" }));
    EXPECT_EQ (m.published, std::vector<int> ({ 4, 0 }));
    EXPECT_EQ (m.module->getConnectionState(), ConnectionState::connecting);
    // Completion and the model's values survive the disconnect; the handshake itself starts over
    // on the next connect, as the check below shows.
    EXPECT_TRUE (m.module->isHandshakeComplete()); // stays once set
    EXPECT_EQ (m.module->getType(), "kick");       // the model record keeps its values
    EXPECT_TRUE (waitUntil ([&] { return m.pty.slaveClosed(); }, 2000));

    // Connect again: a new handshake on the same module.
    m.connectAndExpectHello();
    EXPECT_FALSE (m.module->getHandshake().isComplete());
    for (const auto* line : { "!hello clap", "!firmware 5", "!version 2", "!sd 0", "!size 1", "!quadState 0", "!quad 0" })
        m.reply (line);
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));
    EXPECT_EQ (m.module->getType(), "clap");
    EXPECT_EQ (m.module->getFirmware(), 5);
    // Connected, connecting, then connected again.
    EXPECT_EQ (m.published, std::vector<int> ({ 4, 0, 4 }));
}

TEST (HardwareModule, ATimeOutAfterCompletionDoesNothing)
{
    ModuleOnPty m;
    LogWatcher log;
    m.connectAndExpectHello();
    m.replyHandshake();
    ASSERT_TRUE (m.waitForState (ConnectionState::connected));

    // A whole time-out's length passes after completion: no 5 is published and no time-out is
    // logged.
    pumpFor (HardwareModule::handshakeTimeoutMs);
    EXPECT_EQ (m.published, std::vector<int> ({ 4 }));
    EXPECT_TRUE (log.linesStartingWith ("HardwareModule::Handshake Timed out").isEmpty());
}
