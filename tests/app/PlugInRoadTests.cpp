/*
 * Tests that run the program against a simulated rack, from a board being plugged in through its
 * handshake to its removal. RackFixture plugs boards in and starts the program, and record()
 * subscribes to the model's module-list and known-device observables, so each test can check what
 * was published and in what connection state. The tests also check what reached the devices file
 * and the log. The order of calls matters: boards are plugged in before startProgram so they are
 * listed at start-up, and record() comes after startProgram because actions only exists from then
 * on. Boards with an empty serial, or a serial that cannot be stored, are published but never
 * remembered.
 */
#include "LogWatcher.h"
#include "RackFixture.h"

using tulo::ConnectionState;

namespace
{
// One module-list event as it was seen: whether it was an add, the board's serial, and the
// connection state at the moment of publication.
struct Seen
{
    bool added;
    juce::String serial;
    ConnectionState state;
};
}

class PlugInRoad : public RackFixture
{
protected:
    // Call this only after startProgram, since it dereferences actions; events published before
    // the subscriptions are made are not recorded.
    void record()
    {
        actions->appModel.getModulesObservable().subscribe ([this] (const tulo::ModuleListEvent& e)
        {
            // The state is read inside the callback, so it is the state when the event fired, not
            // the state the module reaches later.
            seen.push_back ({ e.first, e.second.getDevice().serial, e.second.getConnectionState() });
        });

        actions->appModel.getKnownDeviceObservable().subscribe ([this] (const juce::String& serial) { knownSerials.add (serial); });
    }

    // Module-list events in the order they arrived.
    std::vector<Seen> seen;
    // One entry per publication, duplicates kept: a board connected twice appears twice.
    juce::StringArray knownSerials;
};

TEST_F (PlugInRoad, ModulesArePublishedBeforeTheirHandshakeAndRemembered)
{
    // The returned reference to the simulator is kept so the test can read the lines the program
    // sent to it.
    auto& kick = plugIn ("9", { "--type", "kick" });
    plugIn ("10", { "--type", "snare" });
    startProgram();
    record();

    ASSERT_TRUE (waitForState ("9", ConnectionState::connected));
    ASSERT_TRUE (waitForState ("10", ConnectionState::connected));

    // One event per board: nothing is removed or added a second time during the handshakes.
    ASSERT_EQ (seen.size(), 2u);
    for (const auto& s : seen)
    {
        EXPECT_TRUE (s.added);
        // Each add is published while its handshake is still running, so the recorded state is
        // connecting even though both modules end up connected.
        EXPECT_EQ (s.state, ConnectionState::connecting) << s.serial;
    }

    // One "serial:type" line per board, joined by CR LF with no line end after the last; "10"
    // comes before "9", the order of the serials compared as strings.
    EXPECT_EQ (getDevicesFile().loadFileAsString(), juce::String ("10:snare\r\n9:kick"));
    EXPECT_TRUE (knownSerials.contains ("9"));
    EXPECT_TRUE (knownSerials.contains ("10"));
    EXPECT_EQ (findModule ("9")->getType(), juce::String ("kick"));

    juce::StringArray reads;
    // The list is rebuilt on every pump, because the simulator keeps receiving lines; the wait
    // ends once four eeprom reads have arrived.
    ASSERT_TRUE (pumpUntil ([&]
    {
        reads.clear();
        for (const auto& line : kick.getReceivedLines())
            if (line.startsWith ("!eeprom"))
                reads.add (line);
        return reads.size() >= 4;
    }));

    // The reads go out in the order 2, 0, 3, 4.
    EXPECT_EQ (reads, juce::StringArray ({ "!eeprom 2", "!eeprom 0", "!eeprom 3", "!eeprom 4" }));
    // The hello command is the first line the board receives, before any eeprom read.
    EXPECT_EQ (kick.getReceivedLines()[0], juce::String ("!zdravo"));
}

TEST_F (PlugInRoad, ABoardKeepsItsFirstType)
{
    // Before start-up the file already names board 9 as a kick, while the simulator reports snare.
    writeKnownDevices ("9:kick");
    plugIn ("9", { "--type", "snare" });
    const tulo::test::LogWatcher log;
    startProgram();
    record();

    ASSERT_TRUE (waitForState ("9", ConnectionState::connected));

    // The stored type wins over the reported one, and neither the map nor the file is rewritten.
    EXPECT_EQ (actions->appModel.knownDevices.at ("9"), juce::String ("kick"));
    EXPECT_EQ (getDevicesFile().loadFileAsString(), juce::String ("9:kick"));
    // The board is still published as known, once.
    EXPECT_EQ (knownSerials, juce::StringArray ("9"));
    EXPECT_FALSE (log.getText().contains ("AppModel::Adding to known devices"));
}

TEST_F (PlugInRoad, ABoardWithoutSerialIsNotRemembered)
{
    auto& sim = plugIn ("91", { "--type", "hihat" });
    // Blanks the serial in the simulator's board file, so the board is listed with an empty
    // serial.
    sim.clearSerialInBoardFile();
    const tulo::test::LogWatcher log;
    startProgram();
    record();

    // findModule with "" finds the module whose serial is empty.
    ASSERT_TRUE (waitForState ("", ConnectionState::connected));

    // RackFixture's constructor deleted the file, and nothing writes it again, so it stays absent.
    EXPECT_FALSE (getDevicesFile().exists());
    EXPECT_TRUE (knownSerials.isEmpty());
    EXPECT_FALSE (log.getText().contains ("AppModel::Adding to known devices"));
    EXPECT_FALSE (log.getText().contains ("AppModel::Devices file"));
    // The board still receives its eeprom reads; its lines are joined with "|" so that all of them
    // are searched at once.
    EXPECT_TRUE (pumpUntil ([&] { return sim.getReceivedLines().joinIntoString ("|").contains ("!eeprom 4"); }));
}

TEST_F (PlugInRoad, ABoardRemovedWhileConnectingIsPublishedThenDeleted)
{
    // In this test the module never leaves connecting: both events below carry state 0.
    auto& sim = plugIn ("31", { "--silent" });
    startProgram();

    std::vector<juce::String> events;
    actions->appModel.getModulesObservable().subscribe ([&] (const tulo::ModuleListEvent& e)
    {
        // The module is still alive during the removed event.
        events.push_back ((e.first ? "added " : "removed ") + e.second.getDevice().location
                          + " " + juce::String ((int) e.second.getConnectionState()));
    });

    // The add arrives only while the message loop is pumped, so the subscription made after
    // start-up still sees it.
    ASSERT_TRUE (pumpUntil ([&] { return events.size() == 1; }));
    sim.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return events.size() == 2; }));

    // 0 is the integer value of ConnectionState::connecting; the removed event carries the same
    // value, because the module is read while it is still alive.
    EXPECT_EQ (events[0], juce::String ("added usb-sim-31 0"));
    EXPECT_EQ (events[1], juce::String ("removed usb-sim-31 0"));
    // After the removal the model holds no modules.
    EXPECT_FALSE (actions->appModel.hasModules());
}

TEST_F (PlugInRoad, RemovingALocationInAnyCaseTakesTheFirstInListOrder)
{
    // The two locations differ only in case; a separate model, not the program's, is filled with
    // both boards directly.
    auto& first = plugIn ("41", { "--location", "usb-sim-Case" });
    auto& second = plugIn ("42", { "--location", "USB-SIM-case" });

    tulo::AppModel model;
    ASSERT_NE (model.addModuleFromDevice (first.getBoard()), nullptr);
    ASSERT_NE (model.addModuleFromDevice (second.getBoard()), nullptr);
    EXPECT_TRUE (model.hasModuleAtLocation (second.getBoard()));

    // Removal matches the location ignoring case and takes the first match in list order, which is
    // board 41, so only 42 is left.
    model.removeDevice (second.getBoard());

    ASSERT_EQ (model.modules.size(), 1u);
    EXPECT_EQ (model.modules[0]->getDevice().serial, juce::String ("42"));
}

// A board whose serial cannot stand in a "serial:type" line works as any other and is
// published, but is not remembered: three connections over two runs leave the file as it was
// (an older version's line for it included) and no false entry, and each run logs why once.
TEST_F (PlugInRoad, ABoardWhoseSerialCannotStandInTheFileIsNotRemembered)
{
    // A serial paired with the quoted form in which it appears in the log, with its control
    // characters escaped.
    struct Case
    {
        juce::String serial, logged;
    };

    const Case cases[] = {
        { "a:b", "\"a:b\"" },
        { "12\n34", "\"12\\n34\"" },
        { "\x1b[7m12\a\t\x7f" + juce::String::charToString (0x9b) + "34", "\"\\u001b[7m12\\u0007\\t\\u007f\\u009b34\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.logged.toStdString());
        // The file as it was before start-up, including a line that starts with "a:b:"; after each
        // run it must come back unchanged.
        const juce::String older ("1:kick\r\na:b:snare");
        writeKnownDevices (older);
        const juce::StringArray options { "--type", "snare", "--tag", "odd-Teensy", "--location", "usb-sim-odd" };
        // The log line expected once per run, however many times the board connects during that
        // run.
        const auto notRemembered = "AppModel::Serial " + c.logged + " of the board at usb-sim-odd cannot be stored in devices.dat";

        // Two program runs over the same file show that a refused board leaves nothing behind for
        // the next start to read.
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE (run);
            const tulo::test::LogWatcher log;
            startProgram();
            record();

            // The first run sees the board twice: plugged in, unplugged and plugged in again.
            for (int connection = 0; connection < (run == 0 ? 2 : 1); ++connection)
            {
                // For a reconnection, every board is unplugged and the test waits until the model
                // has dropped the module before plugging in again.
                if (connection > 0)
                {
                    rack.unplugAll();
                    ASSERT_TRUE (pumpUntil ([&] { return findModule (c.serial) == nullptr; }));
                }

                // A board is plugged in only when the rack is empty: in the second run the board
                // from the first run's last connection is still plugged in.
                if (rack.getModules().empty())
                    plugIn (c.serial, options);

                ASSERT_TRUE (waitForState (c.serial, ConnectionState::connected));
                // Each connection publishes the serial as known once, so after connection n the
                // list holds n + 1 entries.
                ASSERT_TRUE (pumpUntil ([&] { return knownSerials.size() == connection + 1; }));
            }

            EXPECT_EQ (knownSerials[0], c.serial);
            EXPECT_EQ (getDevicesFile().loadFileAsString(), older);
            // Only board 1 is known: the line starting "a:b:" is not read into the map.
            EXPECT_EQ (actions->appModel.knownDevices, (tulo::DevicesFile::Devices { { "1", "kick" } }));
            EXPECT_FALSE (actions->appModel.isKnownDevice (c.serial));
            // Logged exactly once per run, although run 0 connects the board twice.
            EXPECT_EQ (log.countLinesStartingWith (notRemembered), 1) << log.getText();
            EXPECT_FALSE (log.getText().contains ("AppModel::Adding to known devices"));

            // Ends the program so that the next run starts again from the file; the recorded
            // serials are cleared along with it.
            actions.reset();
            knownSerials.clear();
        }

        // Unplugs before the next case, so that the case's own serial is plugged in by plugIn.
        rack.unplugAll();
    }
}

// What a board says of itself (its serial, and the tag and location that the board tool makes
// of it) starts no line of the log, however often it is logged: from its listing through its
// connection to its going, each message stays one line, its line ends escaped.
TEST_F (PlugInRoad, ABoardsOwnLineEndsStartNoLineOfTheLog)
{
    // The serial contains CR LF, so unescaped logging would start a line of the log with "34".
    const juce::String serial ("12\r\n34");
    const tulo::test::LogWatcher log;
    plugIn (serial, { "--type", "snare" });
    startProgram();

    ASSERT_TRUE (waitForState (serial, ConnectionState::connected));
    rack.unplugAll();
    ASSERT_TRUE (pumpUntil ([&] { return findModule (serial) == nullptr; }));

    // No line of the log begins with the part of the serial that follows the line end.
    EXPECT_EQ (log.countLinesStartingWith ("34"), 0) << log.getText();

    // Each message about the board appears exactly once, with CR and LF written as \r and \n.
    for (const auto* named : { "TyCmd::New device Tag: 12\\r\\n34-Teensy. Location: usb-sim-12\\r\\n34. Model: Teensy 3.2. ",
                               "AppModel::Add module from device usb-sim-12\\r\\n34",
                               "HardwareModule::connect usb-sim-12\\r\\n34",
                               "HardwareModule:: serial connected to device with tag 12\\r\\n34-Teensy",
                               "AppModel::Serial \"12\\r\\n34\" of the board at usb-sim-12\\r\\n34 cannot be stored in devices.dat",
                               "TyCmd::Device gone Tag: 12\\r\\n34-Teensy. Location: usb-sim-12\\r\\n34. " })
        EXPECT_EQ (log.countLinesStartingWith (named), 1) << named << "\n" << log.getText();
}
