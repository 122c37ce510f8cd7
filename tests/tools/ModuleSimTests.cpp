/*
 * Runs module simulators in a SimulatedRack and talks to them over a SlaveLine, the application's
 * end of the simulated serial port. The tests check what a simulated module answers and how it
 * lists itself. Plugged bundles one rack, one simulator plugged in under serial 1001, and a line
 * opened on the path the simulator reports. Parameterised suites cover identity options,
 * misbehaviour options that change timing or add noise, and flashing through a .flash file. Every
 * simulator records each line it receives, and the tests read these back in order with
 * receivedLine.
 */
#include "SimulatedRack.h"
#include "SlaveLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace
{
using Lines = std::vector<std::string>;

std::string keyOf (const std::string& line)
{
    // Text between the leading sign and the first blank or colon: "!eeprom 2:7" gives "eeprom".
    // With neither present, find gives npos, and npos - 1 makes substr take the rest.
    return line.substr (1, line.find_first_of (" :") - 1);
}

bool isStatus (const std::string& line)
{
    const auto key = keyOf (line);
    // Status lines also start with '!', like replies, so only their key tells them apart.
    return line[0] == '!' && (key == "cpu" || key == "audiomem" || key == "blocks");
}

// A running simulator, alone in its rack, with the application's end of its line open.
struct Plugged
{
    // Members are built in declaration order, so rack exists before plugIn uses it, and the line
    // opens only after waitForSerialPath has returned the path.
    explicit Plugged (const juce::StringArray& options = {})
        : sim (rack.plugIn ("1001", options)), line (sim.waitForSerialPath().toStdString())
    {
    }

    Lines handshake()
    {
        line.write ("!zdravo");
        // The trailing blank makes "!quadState 0" go past, so reading ends at "!quad 0", the last
        // handshake reply, which is included.
        return line.readUntil ("!quad ");
    }

    SimulatedRack rack;
    SimulatedModule& sim;
    SlaveLine line;
};

template <typename Case>
std::string nameOf (const testing::TestParamInfo<Case>& info)
{
    // Gives parameterised tests suffixes such as Late or BootLoader in place of an index.
    return info.param.name;
}

// The replies of a simulator with no options, in handshake order.
const Lines defaultHandshake { "!hello kick_v7", "!firmware 7", "!version 4", "!sd 1", "!size 16", "!quadState 0", "!quad 0" };
} // namespace

//==============================================================================
/** A case's module-sim options. Plain texts: GoogleTest keeps its cases until after JUCE has
    counted its objects at exit, and a juce::StringArray there would be reported as leaked.
*/
struct Options
{
    Options (std::initializer_list<const char*> texts) : list (texts) {}
    juce::StringArray get() const { return juce::StringArray (list.data(), (int) list.size()); }

    std::vector<const char*> list;
};

struct IdentityCase
{
    Options options;
    std::string type, hello;
    int firmware, version;
    bool sd;
};

// Failure messages name an identity case by its greeting and leave Options unprinted.
void PrintTo (const IdentityCase& c, std::ostream* os) { *os << c.hello; }

class ModuleSimIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P (ModuleSimIdentity, AnswersTheHandshakeInOrderAndListsItself)
{
    const auto& c = GetParam();
    Plugged module (c.options.get());
    ASSERT_TRUE (module.line.isOpen());

    // The greeting is type_v plus firmware unless --hello replaces it. The version follows the
    // type (kick 4, snare 2, tazza 1) unless --version is given.
    EXPECT_EQ (module.handshake(), (Lines { "!hello " + c.hello, "!firmware " + std::to_string (c.firmware),
                                            "!version " + std::to_string (c.version), std::string ("!sd ") + (c.sd ? "1" : "0"),
                                            "!size 16", "!quadState 0", "!quad 0" }));

    // waitForBoard returns the JSON the simulator publishes for its board; the tag is the serial
    // plus "-Teensy".
    const auto board = module.sim.waitForBoard();
    EXPECT_EQ (board["tag"].toString(), "1001-Teensy");
    EXPECT_EQ (board["serial"].toString(), "1001");
    EXPECT_EQ (board["description"].toString(), "USB Serial");
    EXPECT_EQ (board["interfaces"].size(), 1);
    EXPECT_EQ (board["module"]["type"].toString(), juce::String (c.type));
    EXPECT_EQ ((int) board["module"]["firmware"], c.firmware);
    EXPECT_EQ ((int) board["module"]["version"], c.version);
    EXPECT_EQ ((bool) board["module"]["sd"], c.sd);
    // The greeting is the first line the simulator recorded.
    EXPECT_EQ (module.sim.receivedLine(), "!zdravo");
}

INSTANTIATE_TEST_SUITE_P (Options, ModuleSimIdentity, testing::Values (
    IdentityCase { {}, "kick", "kick_v7", 7, 4, true },
    IdentityCase { { "--type", "snare", "--firmware", "5", "--no-sd" }, "snare", "snare_v5", 5, 2, false },
    IdentityCase { { "--type", "tazza", "--firmware", "3" }, "tazza", "tazza_v3", 3, 1, true },
    IdentityCase { { "--type", "hihat", "--firmware", "6", "--version", "8" }, "hihat", "hihat_v6", 6, 8, true },
    IdentityCase { { "--hello", "kick_tulo_2" }, "kick", "kick_tulo_2", 7, 4, true }));

//==============================================================================
TEST (ModuleSim, StoresOptionsAndRecordsEveryLine)
{
    Plugged module;

    // Nine lines go out but only seven replies come back, because the two eepromW writes are not
    // answered. Option 2 reads 7 before the write and 0 after it, option 4 reads 0 then 3, and
    // option 9 reads 255.
    const Lines sent { "!eeprom 0", "!eeprom 2", "!eeprom 3", "!eeprom 4", "!eeprom 9", "!eepromW 2:0", "!eepromW 4:3", "!eeprom 2", "!eeprom 4" };

    for (const auto& l : sent)
        module.line.write (l);

    Lines replies;
    // Exactly seven reads: a missing reply becomes "(none)", so the comparison shows it.
    for (int i = 0; i < 7; ++i)
        replies.push_back (module.line.readLine().value_or ("(none)"));

    EXPECT_EQ (replies, (Lines { "!eeprom 0:0", "!eeprom 2:7", "!eeprom 3:0", "!eeprom 4:0", "!eeprom 9:255", "!eeprom 2:0", "!eeprom 4:3" }));

    // Every sent line is recorded in order, the unanswered writes included.
    for (const auto& l : sent)
        EXPECT_EQ (module.sim.receivedLine(), l);
}

TEST (ModuleSim, SaveAnswersOneQuadStateAndTriggerNothing)
{
    Plugged module;

    // Of these lines only "!save 5" is answered, with the slot it saved.
    for (const auto& l : { "!trigger", "@100 0:100", "@100 3:0.5", "!save 5", "!eeprom 0" })
        module.line.write (l);

    // The option read behind them proves that nothing else came in between.
    EXPECT_EQ (module.line.readUntil ("!eeprom"), (Lines { "!quadState 5", "!eeprom 0:0" }));
    // The unanswered lines still reached the simulator, in the order they were sent.
    EXPECT_EQ (module.sim.receivedLine(), "!trigger");
    EXPECT_EQ (module.sim.receivedLine(), "@100 0:100");
}

// A module that stops confirming a bank part way: every preset is stored (the handshake names
// the last slot saved), but slots from 2 on are not confirmed.
TEST (ModuleSim, ConfirmsSavesOnlyBelowTheFirstUnconfirmedSlot)
{
    Plugged module ({ "--no-save-reply-from", "2" });

    for (const auto& l : { "!save 0", "!save 1", "!save 2", "!eeprom 0" })
        module.line.write (l);

    // Slots 0 and 1 are confirmed; slot 2 gets no reply.
    EXPECT_EQ (module.line.readUntil ("!eeprom"), (Lines { "!quadState 0", "!quadState 1", "!eeprom 0:0" }));
    // "!quadState 2" in the next handshake shows that slot 2 was still stored.
    EXPECT_EQ (module.handshake(), (Lines { "!hello kick_v7", "!firmware 7", "!version 4", "!sd 1", "!size 16", "!quadState 2", "!quad 0" }));
}

//==============================================================================
struct MisbehaviourCase
{
    std::string name;
    Options options;
    // The handshake replies expected once log and status lines are filtered out; the default order
    // unless a case overrides it.
    Lines handshake = defaultHandshake;
    bool logs = false, status = false, highBytes = false;
    // Minimum milliseconds the handshake must take; 0 sets no bound.
    int lateMs = 0;
    // Line rate whose pacing the handshake must show; 0 skips that check.
    int baud = 0;
};

void PrintTo (const MisbehaviourCase& c, std::ostream* os) { *os << c.name; }

class ModuleSimMisbehaviour : public testing::TestWithParam<MisbehaviourCase> {};

TEST_P (ModuleSimMisbehaviour, StillAnswersTheHandshakeItsWay)
{
    const auto& c = GetParam();
    Plugged module (c.options.get());

    const auto start = std::chrono::steady_clock::now();
    const auto lines = module.handshake();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    Lines replies;
    bool logs = false, status = false;

    for (const auto& l : lines)
    {
        // rfind from position 0 is a starts-with test: log lines begin with '#'.
        logs |= l.rfind ("#", 0) == 0;
        status |= isStatus (l);

        // Garbage bytes, log lines and status lines stay out, so only real replies are compared
        // with the expected order.
        if (l.rfind ("!", 0) == 0 && ! isStatus (l))
            replies.push_back (l);
    }

    EXPECT_EQ (replies, c.handshake);
    EXPECT_EQ (logs, c.logs);
    EXPECT_EQ (status, c.status);

    const auto& raw = module.line.getRaw();
    // Garbage shows up as bytes above 127 among the raw bytes the line read.
    EXPECT_EQ (std::any_of (raw.begin(), raw.end(), [] (char b) { return (unsigned char) b > 127; }), c.highBytes);

    // Lateness and line rate are lower bounds: a slow machine only makes them later.
    EXPECT_GE (elapsed, std::chrono::milliseconds (c.lateMs));

    if (c.baud > 0)
    {
        // Bytes in both directions: everything read plus the 8 bytes of "!zdravo\n" written.
        const auto bytes = static_cast<long long> (raw.size() + std::string ("!zdravo\n").size());
        // Ten bits per byte: 120 bytes at 19200 baud take 120 * 10,000,000 / 19200 = 62,500
        // microseconds at least.
        EXPECT_GE (elapsed, std::chrono::microseconds (bytes * 10'000'000LL / c.baud));
    }
}

INSTANTIATE_TEST_SUITE_P (Options, ModuleSimMisbehaviour, testing::Values (
    MisbehaviourCase { "Prompt", {} },
    MisbehaviourCase { "Late", { "--reply-delay", "300" }, defaultHandshake, false, false, false, 300 },
    MisbehaviourCase { "OutOfOrder", { "--out-of-order" },
                       { "!hello kick_v7", "!version 4", "!firmware 7", "!sd 1", "!size 16", "!quadState 0", "!quad 0" } },
    MisbehaviourCase { "Garbage", { "--garbage" }, defaultHandshake, false, false, true },
    MisbehaviourCase { "LogLines", { "--log-lines" }, defaultHandshake, true },
    MisbehaviourCase { "StatusLines", { "--status-lines" }, defaultHandshake, false, true },
    MisbehaviourCase { "Paced", { "--baud", "19200" }, defaultHandshake, false, false, false, 0, 19200 },
    MisbehaviourCase { "Everything", { "--garbage", "--log-lines", "--status-lines", "--baud", "19200", "--reply-delay", "100" },
                       defaultHandshake, true, true, true, 100, 19200 }),
    nameOf<MisbehaviourCase>);

TEST (ModuleSim, SilentReceivesButNeverAnswers)
{
    // The status and log options are on, yet a silent simulator sends neither.
    Plugged module ({ "--silent", "--status-lines", "--log-lines" });
    module.line.write ("!zdravo");

    EXPECT_EQ (module.sim.receivedLine(), "!zdravo");
    EXPECT_EQ (module.line.readLine (300), std::nullopt);
}

TEST (ModuleSim, HangsUpAfterItsLastLine)
{
    // The simulator hangs up once it has received two lines: "!zdravo" and "!eeprom 2".
    Plugged module ({ "--hang-up-after", "2" });

    EXPECT_EQ (module.handshake(), defaultHandshake);
    module.line.write ("!eeprom 2");

    EXPECT_TRUE (module.line.waitForHangUp());
    EXPECT_TRUE (module.sim.waitForBoardGone());
    EXPECT_EQ (module.sim.waitForExit(), 0);
    EXPECT_EQ (module.sim.receivedLine(), "!zdravo");
    EXPECT_EQ (module.sim.receivedLine(), "!eeprom 2");
    // After hang-up, either the write fails or no reply arrives within 100 ms.
    EXPECT_FALSE (module.line.write ("!zdravo") && module.line.readLine (100));
}

//==============================================================================
struct FlashCase
{
    std::string name;
    Options options;
};

void PrintTo (const FlashCase& c, std::ostream* os) { *os << c.name; }

class ModuleSimFlash : public testing::TestWithParam<FlashCase> {};

TEST_P (ModuleSimFlash, ComesBackAsTheFlashedModuleOnANewLine)
{
    SimulatedRack rack;
    auto& sim = rack.plugIn ("1001", GetParam().options.get());
    const auto before = sim.waitForBoard();
    ASSERT_TRUE (before.isObject());

    // A simulator that starts in the bootloader offers only HalfKay with an empty path, so no old
    // line is opened for it.
    const auto oldPath = SimulatedModule::serialInterface (before)[1].toString().toStdString();
    std::optional<SlaveLine> oldLine;

    if (! oldPath.empty())
        oldLine.emplace (oldPath);

    // A .flash file named after the tag in the rack folder makes the simulator reflash itself, and
    // it removes the file.
    const auto flash = sim.getRack().getChildFile (sim.getTag() + ".flash");
    ASSERT_TRUE (flash.replaceWithText (R"({"type": "snare", "firmware": 5})"));

    bool sawLoader = false;
    // The predicate runs on each board state seen. sawLoader notes the bootloader stage passing
    // by, and waiting ends once a snare with a serial path appears.
    const auto after = sim.waitForBoard ([&] (const juce::var& b)
    {
        sawLoader |= juce::JSON::toString (b["interfaces"], true) == R"([["HalfKay", ""]])" && b["description"].toString() == "Teensy Bootloader";
        return b["module"]["type"].toString() == "snare" && SimulatedModule::serialInterface (b)[1] != "";
    });

    ASSERT_TRUE (after.isObject());
    EXPECT_TRUE (sawLoader);
    EXPECT_FALSE (flash.exists());
    EXPECT_EQ ((int) after["module"]["firmware"], 5);
    // The version follows the new type, as in the identity cases.
    EXPECT_EQ ((int) after["module"]["version"], 2);

    const auto newPath = SimulatedModule::serialInterface (after)[1].toString().toStdString();
    EXPECT_NE (newPath, oldPath);

    if (oldLine)
    {
        // Only a module that was running had a line, and that line must be hung up by the reflash.
        EXPECT_TRUE (oldLine->waitForHangUp());
    }

    SlaveLine line (newPath);
    line.write ("!zdravo");
    EXPECT_EQ (line.readUntil ("!quad "), (Lines { "!hello snare_v5", "!firmware 5", "!version 2", "!sd 1", "!size 16", "!quadState 0", "!quad 0" }));
}

INSTANTIATE_TEST_SUITE_P (From, ModuleSimFlash, testing::Values (
    FlashCase { "Running", {} },
    FlashCase { "BootLoader", { "--bootloader" } }),
    nameOf<FlashCase>);

TEST (ModuleSim, BootLoaderOffersOnlyHalfKay)
{
    SimulatedRack rack;
    // The options passed here show up as fields of the published board.
    auto& sim = rack.plugIn ("1001", { "--bootloader", "--upload", "press button manually", "--model", "Teensy 3.1" });
    const auto board = sim.waitForBoard();

    ASSERT_TRUE (board.isObject());
    EXPECT_EQ (juce::JSON::toString (board["interfaces"], true), R"([["HalfKay", ""]])");
    EXPECT_EQ (board["description"].toString(), "Teensy Bootloader");
    EXPECT_EQ (board["upload"].toString(), "press button manually");
    EXPECT_EQ (board["model"].toString(), "Teensy 3.1");
    EXPECT_EQ (board["location"].toString(), "usb-sim-1001");
}

TEST (ModuleSim, LeavesATagInUseToItsSimulatorAndTakesAnother)
{
    Plugged first;
    auto& second = first.rack.plugIn ("1001", { "--type", "snare" });

    // Exit code 1: the tag is taken, and the first simulator keeps its board and keeps answering.
    EXPECT_EQ (second.waitForExit(), 1);
    EXPECT_EQ (first.sim.waitForBoard()["module"]["type"].toString(), "kick");
    EXPECT_EQ (first.handshake(), defaultHandshake);

    // --tag sets a different tag, so this simulator gets its own board.
    auto& other = first.rack.plugIn ("1001", { "--tag", "2002-Teensy" });
    EXPECT_EQ (other.waitForBoard()["tag"].toString(), "2002-Teensy");
}

//==============================================================================
class ModuleSimSignal : public testing::TestWithParam<int> {};

TEST_P (ModuleSimSignal, UnplugsWhenEnded)
{
    Plugged module;
    ASSERT_TRUE (module.sim.getBoardFile().existsAsFile());

    // Each of these signals must unplug the module cleanly: exit 0, no board file, an empty rack
    // folder and a hung-up line.
    module.sim.signal (GetParam());

    EXPECT_EQ (module.sim.waitForExit(), 0);
    EXPECT_FALSE (module.sim.getBoardFile().exists());
    EXPECT_EQ (module.sim.getRack().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
    EXPECT_TRUE (module.line.waitForHangUp());
}

INSTANTIATE_TEST_SUITE_P (Signals, ModuleSimSignal, testing::Values (SIGTERM, SIGINT, SIGHUP));

TEST (ModuleSim, UnplugsWhenNobodyReadsWhatItReceived)
{
    Plugged module;
    // Once nobody takes the simulator's recorded lines, it unplugs itself and exits 0.
    module.sim.stopReadingReceivedLines();

    EXPECT_TRUE (module.sim.waitForBoardGone());
    EXPECT_EQ (module.sim.waitForExit(), 0);
}

//==============================================================================
TEST (ModuleSim, HelpListsEveryOptionAndBadOptionsFail)
{
    SimulatedRack rack;
    auto& help = rack.plugIn ("1001", { "--help" });
    std::string text;

    // --help output is collected through receivedLine until no line is left.
    while (auto l = help.receivedLine())
        text += *l + "\n";

    EXPECT_EQ (help.waitForExit(), 0);

    for (const char* option : { "--type", "--firmware", "--version", "--no-sd", "--serial", "--tag", "--location", "--model",
                                "--bootloader", "--upload", "--reply-delay", "--silent", "--out-of-order", "--no-save-reply",
                                "--no-save-reply-from", "--garbage", "--log-lines", "--status-lines", "--baud", "--hang-up-after",
                                "--hello", "SIGUSR1" })
        EXPECT_NE (text.find (option), std::string::npos) << option;

    // Each bad command line exits with 2 before any board is published: an unknown option, a
    // non-numeric firmware, an unaccepted upload value and a missing value.
    for (const auto& bad : std::vector<juce::StringArray> { { "--bogus" }, { "--firmware", "x" }, { "--upload", "maybe" }, { "--type" } })
    {
        auto& sim = rack.plugIn ("1001", bad);
        EXPECT_EQ (sim.waitForExit(), 2) << bad[0];
        EXPECT_FALSE (sim.getBoardFile().exists());
    }
}
