/*
 * Tests DeviceListRunner's listing pass against a fake board tool whose output, exit status,
 * killing signal, hang or missing file each test sets. A table of cases feeds successive outputs
 * through one runner. Each listing expects given added and removed locations in a single report on
 * the message thread, and may also expect a log line. The failure fixtures start with a board
 * already known at usb-1. They check that a failed listing keeps the table, reports nothing, logs
 * once and later summarises its repeats. Other tests cover which record of a repeated board wins,
 * timeouts, non-UTF-8 output and Windows path repair.
 */
#include "FakeTool.h"
#include "LogWatcher.h"
#include "firmware/DeviceListRunner.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <csignal>

using tulo::BoardDevice;
using Runner = tulo::TyCmd::DeviceListRunner;

namespace
{

// Only a Serial interface gets a device path, so a HalfKay board has an interface with an empty
// path. An empty location gives a board the runner must skip. The description, capabilities and
// "extra" fields are accepted and do not stop the board being read.
juce::String board (const juce::String& location, const juce::String& interfaceName = "Serial",
                    const juce::String& model = "Teensy 3.2", const juce::String& tag = "1-Teensy")
{
    const auto path = interfaceName == "Serial" ? "/dev/ttyACM0" : "";
    return "{\"tag\": \"" + tag + "\", \"location\": \"" + location + "\", \"model\": \"" + model
         + "\", \"description\": \"USB Serial\", \"serial\": \"1\", \"capabilities\": [\"run\"],"
         + " \"interfaces\": [[\"" + interfaceName + "\", \"" + path + "\"]], \"extra\": 5}";
}

// A Teensy 3.2 at the location with the interfaces given as JSON.
juce::String boardWith (const juce::String& location, const juce::String& interfaces)
{
    // Unlike board, this leaves out description and capabilities. The interfaces text is pasted in
    // unquoted, so a case can put malformed entries such as a bare number there.
    return "{\"tag\": \"1-Teensy\", \"location\": \"" + location + "\", \"model\": \"Teensy 3.2\", \"serial\": \"1\", \"interfaces\": " + interfaces + "}";
}

// list ({}) gives "[]\n", which is an empty listing, not a failed one.
juce::String list (const juce::StringArray& boards)
{
    return "[" + boards.joinIntoString (",\n") + "]\n";
}

// One pass of the runner: what the fake tool prints, and what that pass must report and log.
struct Listing
{
    // With only three arguments, the listing succeeds, no log text is checked and nothing is
    // forgotten beforehand.
    Listing (juce::String out, std::vector<juce::String> add, std::vector<juce::String> remove,
             bool fail = false, juce::String line = {}, juce::String forget = {})
        : output (std::move (out)), added (std::move (add)), removed (std::move (remove)),
          fails (fail), logged (std::move (line)), forgetBefore (std::move (forget)) {}

    // Printed as-is by the fake tool. It need not be a list or even JSON, because some cases check
    // that garbage fails the listing.
    juce::String output;
    std::vector<juce::String> added;      // locations, in report order
    // Compared in order. In BoardsDisappearInLocationOrder, usb-2 was listed before usb-1, yet the
    // removal must come as usb-1 then usb-2.
    std::vector<juce::String> removed;
    // When true, the test expects exactly one "List devices failed." line and the same number of
    // known boards as before the pass.
    bool fails = false;
    juce::String logged;                  // a line this listing writes, when not empty
    juce::String forgetBefore;            // a location to forget before this listing
};

// The name becomes the gtest test name, so it must stay a valid identifier. Listings run in order
// on one runner, so each one sees the table left by the ones before it.
struct MonitorCase
{
    const char* name;
    std::vector<Listing> listings;
};

// Keeps report order, so comparing with a Listing checks order as well as contents.
std::vector<juce::String> locationsOf (const std::vector<BoardDevice>& boards)
{
    std::vector<juce::String> locations;
    for (const auto& b : boards)
        locations.push_back (b.location);
    return locations;
}

// Same location with another interface is added again without a removal, while the same Serial
// entry with an empty path is not. Models match case-insensitively, but locations match
// case-sensitively. A failed listing leaves usb-1 known, so the good listing after it reports
// nothing. Forgetting the unknown usb-9 changes nothing, while forgetting usb-2 makes it new on
// the next pass.
const MonitorCase monitorCases[] = {
    { "BoardAppears", { { list ({}), {}, {} }, { list ({ board ("usb-1") }), { "usb-1" }, {}, false, "TyCmd::New device Tag: 1-Teensy. Location: usb-1." } } },
    { "BoardsDisappearInLocationOrder", { { list ({ board ("usb-2"), board ("usb-1") }), { "usb-2", "usb-1" }, {} },
                                          { list ({}), {}, { "usb-1", "usb-2" }, false, "TyCmd::Device gone Tag: 1-Teensy. Location: usb-1." } } },
    { "RepeatedBoardReportedOnce", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { list ({ board ("usb-1") }), {}, {} } } },
    { "OtherModelsIgnored", { { list ({ board ("usb-4", "Serial", "Teensy 4.0"), board ("usb-5", "Serial", "Teensy LC") }), {}, {}, false, "TyCmd::Device List:[" } } },
    { "ModelInCapitals", { { list ({ board ("usb-1", "Serial", "TEENSY 3.2"), board ("usb-2", "Serial", "teensy 3.1") }), { "usb-1", "usb-2" }, {} } } },
    { "SerialToHalfKayIsAddedAgain", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} } } },
    { "HalfKayToSerialIsAddedAgain", { { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} },
                                       { list ({ board ("usb-1") }), { "usb-1" }, {}, false, "TyCmd::Device back Tag: 1-Teensy. Location: usb-1." },
                                       { list ({ board ("usb-1") }), {}, {} } } },
    { "SerialHalfKaySerialIsAddedEachTime", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} },
                                              { list ({ board ("usb-1") }), { "usb-1" }, {} } } },
    { "NeverUsableBoardIsAddedWhenItGetsItsSerial", { { list ({ boardWith ("usb-1", "[]") }), { "usb-1" }, {} },
                                                      { list ({ boardWith ("usb-1", "[]") }), {}, {} },
                                                      { list ({ boardWith ("usb-1", "[[\"Serial\", \"/dev/ttyACM3\"]]") }), { "usb-1" }, {} } } },
    { "MalformedInterfaceThenSerial", { { list ({ boardWith ("usb-1", "[[\"Serial\"], 7, [\"Seremu\", \"/dev/hidraw0\"]]") }), { "usb-1" }, {} },
                                        { list ({ boardWith ("usb-1", "[[\"Serial\", \"/dev/ttyACM3\"]]") }), { "usb-1" }, {} } } },
    { "NoInterfaceThenHalfKay", { { list ({ boardWith ("usb-1", "[]") }), { "usb-1" }, {} }, { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} },
                                  { list ({ board ("usb-1", "HalfKay") }), {}, {} } } },
    { "NewSerialPathIsAddedAgain", { { list ({ boardWith ("usb-1", "[[\"Serial\", \"/dev/ttyACM0\"]]") }), { "usb-1" }, {} },
                                     { list ({ boardWith ("usb-1", "[[\"Serial\", \"/dev/ttyACM1\"]]") }), { "usb-1" }, {} },
                                     { list ({ boardWith ("usb-1", "[[\"Serial\", \"/dev/ttyACM1\"]]") }), {}, {} } } },
    { "SerialLineWithoutPathIsNotAddedAgain", { { list ({ board ("usb-1") }), { "usb-1" }, {} },
                                                { list ({ boardWith ("usb-1", "[[\"Serial\", \"\"]]") }), {}, {} } } },
    { "LocationsDifferingInCaseAreTwoBoards", { { list ({ board ("usb-a"), board ("USB-A") }), { "usb-a", "USB-A" }, {} }, { list ({ board ("usb-a") }), {}, { "USB-A" } } } },
    { "EmptyOutputRemovesAll", { { list ({ board ("usb-1"), board ("usb-2") }), { "usb-1", "usb-2" }, {} }, { "", {}, { "usb-1", "usb-2" } } } },
    { "EmptyArrayRemovesAll", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { "[]", {}, { "usb-1" } } } },
    { "BracketedWarningFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} },
                                           { "[warning] hub is slow\n" + list ({}), {}, {}, true, "TyCmd::JSON Parse failed. " },
                                           { list ({ board ("usb-1") }), {}, {} } } },
    { "InvalidJsonFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { "[{\"tag\": ", {}, {}, true, "TyCmd:: Full process output :[{\"tag\": ." } } },
    { "OutputWithoutJsonFailsTheListing", { { "no boards here", {}, {}, true, "TyCmd:: No Json in output :no boards here." } } },
    { "NonObjectElementsArePassedOver", { { "[1, \"x\", " + board ("usb-1") + "]", { "usb-1" }, {} } } },
    // Numbers that JUCE's JSON reader cannot take without overflowing are refused before it sees them.
    { "LongIntegerFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} },
                                      { "[11111111111111111111", {}, {}, true, "TyCmd::JSON refused: a number longer than 11 characters" },
                                      { list ({ board ("usb-1") }), {}, {} } } },
    { "LongExponentFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { "[0e4000000000", {}, {}, true, "TyCmd::JSON refused: " } } },
    { "LongNumberAfterMinusAndQuoteFailsTheListing", { { "[- \"11111111111111111111111]", {}, {}, true, "TyCmd::JSON refused: " } } },
    { "LongNumberInABoardFailsTheListing", { { list ({ "{\"location\": \"usb-1\", \"model\": \"Teensy 3.2\", \"serial\": 12345678901234567890}" }), {}, {}, true, "TyCmd::JSON refused: " } } },
    { "DeepNestingFailsTheListing", { { juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40), {}, {}, true,
                                        "TyCmd::JSON refused: lists or objects nested deeper than 32" } } },
    { "TenDigitSerialsAndNumbersInStringsRead", { { list ({ "{\"location\": \"usb-1\", \"model\": \"Teensy 3.2\", \"serial\": 1234567890, \"x\": -1234567890}",
                                                        "{\"location\": \"usb-2\", \"model\": \"Teensy 3.2\", \"serial\": \"12345678901234567890\","
                                                        " \"description\": 'e4000000000000 \\' 11111111111111111111', \"tag\": \"\\\"0e4000000000\"}" }),
                                                  { "usb-1", "usb-2" }, {} } } },
    { "BoardsWithoutLocationAreSkipped", { { list ({ board (""), "{\"tag\": \"2-Teensy\", \"model\": \"Teensy 3.2\", \"interfaces\": [[\"Serial\", \"/dev/ttyACM2\"]]}",
                                                     board ("usb-1") }),
                                             { "usb-1" }, {}, false, "TyCmd::Board without location skipped: Tag: 1-Teensy. Location: . " },
                                           { list ({ board ("usb-1"), board ("") }), {}, {} } } },
    { "ForgottenBoardIsNewAgain", { { list ({ board ("usb-1"), board ("usb-2") }), { "usb-1", "usb-2" }, {} },
                                    { list ({ board ("usb-1"), board ("usb-2") }), {}, {}, false, {}, "usb-9" },
                                    { list ({ board ("usb-1"), board ("usb-2") }), { "usb-2" }, {}, false, "TyCmd::New device Tag: 1-Teensy. Location: usb-2.", "usb-2" } } },
};

// A fresh fixture, and so a fresh runner with an empty table, is made for each case.
class MonitorPass : public testing::TestWithParam<MonitorCase>
{
protected:
    FakeTool tool;
    Runner runner;
    // One entry per callback: the added boards, then the removed boards.
    std::vector<std::pair<std::vector<BoardDevice>, std::vector<BoardDevice>>> reports;

    // The runner runs the fake tool's script in place of the real board tool.
    void SetUp() override
    {
        runner.setExecutable (tool.getFile().getFullPathName());
        // The lists are copied into reports, so later passes cannot change what was recorded.
        runner.setDevicesChangedCallback ([this] (auto& added, auto& removed) { reports.emplace_back (added, removed); });
    }

    // The reports are posted to the message thread before the pass returns.
    void deliverReports()
    {
        // Twenty milliseconds of dispatching is enough, because nothing is posted after
        // updateDevices has returned.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

} // namespace

TEST_P (MonitorPass, ReportsTheChangesOfEachListing)
{
    // Counted from 1 to match how the listings are numbered in failure messages.
    int step = 0;

    for (const auto& listing : GetParam().listings)
    {
        SCOPED_TRACE ("listing " + std::to_string (++step));

        // Forgetting happens before the pass, so that pass must treat the board as new and report
        // it again.
        if (listing.forgetBefore.isNotEmpty())
            runner.forgetDevice (listing.forgetBefore);

        tool.setOutput (listing.output);
        // Copied before the pass, so a failed listing can be checked against the table as it was.
        const auto before = runner.getKnownBoards();
        // A new watcher for each listing keeps one listing's log checks from matching text written
        // by an earlier one.
        const tulo::test::LogWatcher log;
        // Cleared so that only this pass's callbacks are counted.
        reports.clear();

        runner.updateDevices();
        deliverReports();

        if (listing.fails)
        {
            EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
            EXPECT_EQ (runner.getKnownBoards().size(), before.size());
        }

        // A substring match, so a case can give just a prefix such as "TyCmd::JSON refused: ". The
        // whole log is printed when it fails.
        if (listing.logged.isNotEmpty())
        {
            EXPECT_TRUE (log.getText().contains (listing.logged)) << log.getText();
        }

        // Nothing expected means no callback at all, not even one with two empty lists.
        if (listing.added.empty() && listing.removed.empty())
        {
            EXPECT_TRUE (reports.empty());
            continue;
        }

        // Both the additions and removals of a pass must come in one report. ASSERT stops the test
        // before reports[0] is read from an empty vector.
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (locationsOf (reports[0].first), listing.added);
        EXPECT_EQ (locationsOf (reports[0].second), listing.removed);
    }
}

// Cases are named by their name field rather than by index.
INSTANTIATE_TEST_SUITE_P (Listings, MonitorPass, testing::ValuesIn (monitorCases),
                          [] (const testing::TestParamInfo<MonitorCase>& test) { return std::string (test.param.name); });

// The second listing changes only the tag, so no report is expected. The table must still take the
// newer record, and at throws if usb-1 is missing.
TEST (MonitorPassDetails, LatestRecordOfARepeatedBoardIsKept)
{
    FakeTool tool;
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());

    tool.setOutput (list ({ board ("usb-1", "Serial", "Teensy 3.2", "old-tag") }));
    runner.updateDevices();
    tool.setOutput (list ({ board ("usb-1", "Serial", "Teensy 3.2", "new-tag") }));
    runner.updateDevices();

    EXPECT_EQ (runner.getKnownBoards().at ("usb-1").tag, "new-tag");
}

TEST (MonitorPassDetails, DeviceListLineOnlyWhenTheCountChanges)
{
    FakeTool tool;
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    const tulo::test::LogWatcher log;

    // The third output swaps usb-1 for usb-2, so the set changes but the count stays at 1.
    for (const auto& output : { list ({}), list ({ board ("usb-1") }), list ({ board ("usb-2") }), list ({}), list ({}) })
    {
        tool.setOutput (output);
        runner.updateDevices();
    }

    // 0 (no line), 1, 1 again, 0, 0 again
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Device List:"), 2);
}

TEST (MonitorPassDetails, BoardWithoutLocationLoggedWhenItAppears)
{
    FakeTool tool;
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    const tulo::test::LogWatcher log;

    // The location-less board is present in listings one and two, gone in three and back in four.
    // Only its two appearances are logged, and it never enters the table.
    for (const auto& output : { list ({ board ("") }), list ({ board (""), board ("usb-1") }), list ({}), list ({ board ("") }) })
    {
        tool.setOutput (output);
        runner.updateDevices();
    }

    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Board without location skipped: "), 2);
    EXPECT_EQ (runner.getKnownBoards().size(), 0u);
}

namespace
{
/** A runner with a board at usb-1 known from a first listing; reports and tool problems collected. */
class FailingTool : public testing::Test
{
protected:
    FakeTool tool;
    Runner runner;
    std::vector<std::pair<std::vector<BoardDevice>, std::vector<BoardDevice>>> reports;
    // Texts passed to the tool problem callback. The tests expect it only when the tool cannot be
    // started.
    juce::StringArray problems;

    // The first pass makes usb-1 known. Its report is delivered and then cleared, so each test
    // starts with no reports.
    void SetUp() override
    {
        runner.setExecutable (tool.getFile().getFullPathName());
        runner.setDevicesChangedCallback ([this] (auto& added, auto& removed) { reports.emplace_back (added, removed); });
        runner.setToolProblemCallback ([this] (const juce::String& text) { problems.add (text); });
        tool.setOutput (list ({ board ("usb-1") }));
        runner.updateDevices();
        deliver();
        reports.clear();
    }

    void deliver() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    // All passes run before one delivery, so reports gathers every callback from them.
    void listTimes (int count)
    {
        for (int i = 0; i < count; ++i)
            runner.updateDevices();

        deliver();
    }
};

// A status or signal of 0 leaves the fake tool's default. logged is a substring expected in the
// log.
struct ToolFailureCase
{
    const char* name;
    const char* output;
    int status;
    int signal;
    const char* logged;
};

// A kill or a non-zero status fails the listing even after a valid "[]", so usb-1 is not removed.
// In Status1WithAnError the expected text holds a backslash and an n where the output had a
// newline.
const ToolFailureCase toolFailureCases[] = {
    { "KilledItself", "", 0, SIGKILL, "TyCmd::List devices: the board tool was ended by signal 9" },
    { "KilledAfterAnEmptyList", "[]\n", 0, SIGKILL, "TyCmd::List devices: the board tool was ended by signal 9" },
    { "Terminated", "", 0, SIGTERM, "TyCmd::List devices: the board tool was ended by signal 15" },
    { "Status1WithAnError", "Error: cannot enumerate devices\n", 1, 0, "TyCmd:: Full process output :Error: cannot enumerate devices\\n." },
    { "Status2AfterAnEmptyList", "[]", 2, 0, "TyCmd::List devices: the board tool exited with status 2" },
};

// gtest prints the case by name in failure messages instead of as raw bytes.
void PrintTo (const ToolFailureCase& c, std::ostream* os) { *os << c.name; }

class FailedToolRun : public FailingTool, public testing::WithParamInterface<ToolFailureCase> {};
} // namespace

// Three passes with the same failure must give one "failed." line, no reports, usb-1 still known
// and no problem callback.
TEST_P (FailedToolRun, IsAFailedListingThatReportsNothingGone)
{
    tool.setOutput (GetParam().output);

    if (GetParam().status != 0)
        tool.setExitStatus (GetParam().status);

    if (GetParam().signal != 0)
        tool.makeKillItself (GetParam().signal);

    // Made after SetUp, so the first, successful pass is not in its text.
    const tulo::test::LogWatcher log;
    listTimes (3);

    EXPECT_TRUE (reports.empty());
    EXPECT_EQ (runner.getKnownBoards().size(), 1u);
    EXPECT_TRUE (log.getText().contains (GetParam().logged)) << log.getText();
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
    EXPECT_TRUE (problems.isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Runs, FailedToolRun, testing::ValuesIn (toolFailureCases),
                          [] (const testing::TestParamInfo<ToolFailureCase>& test) { return std::string (test.param.name); });

// Contrast with KilledItself: empty output from a normal exit is an empty list, so usb-1 is
// reported gone.
TEST_F (FailingTool, EmptyOutputWithStatus0IsStillNoBoards)
{
    tool.setOutput ("");
    listTimes (1);

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (locationsOf (reports[0].second), std::vector<juce::String> { "usb-1" });
}

TEST_F (FailingTool, RepeatedFailureIsLoggedOnceThenCountedAndTheLogStaysSmall)
{
    // 2 MB of junk that is neither UTF-8 nor JSON, with a bracket so that it is parsed.
    juce::MemoryBlock junk;

    // Stops at 2 MiB. i % 200 varies the line lengths. The leading "[" makes the parser try the
    // text.
    for (int i = 0; junk.getSize() < 2 * 1024 * 1024; ++i)
    {
        const auto line = "[warn] " + juce::String::repeatedString ("junk ", i % 200) + "\xfe\xff\xc3\n";
        junk.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    }

    tool.setOutputBytes (junk.getData(), junk.getSize());
    // An hour-long interval keeps the first five failures from being summarised.
    runner.setFailureSummaryInterval (3600000);
    const tulo::test::LogWatcher log;

    // Five failures give one full parse line and one "failed." line, but no "failed N times" line.
    // Despite 2 MB of output, the log stays under 8000 bytes.
    listTimes (5);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::JSON Parse failed. "), 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed "), 0);
    EXPECT_LT (log.getText().getNumBytesAsUTF8(), 8000u);

    // Once the interval has passed since, the next repeat logs the count.
    runner.setFailureSummaryInterval (0);
    // The count covers the failures after the one logged in full: passes two to six make 5.
    listTimes (1);
    EXPECT_TRUE (log.contains ("TyCmd::List devices failed 5 times: JSON parse failed")) << log.getText().getLastCharacters (300);

    // Working again: the count so far is logged, and a new failure is logged in full.
    runner.setFailureSummaryInterval (3600000);
    // Two more failures fall inside the long interval. The good listing that follows logs their
    // count as 2, and its usb-1 is already known, so it reports nothing.
    listTimes (2);
    tool.setOutput (list ({ board ("usb-1") }));
    listTimes (1);
    tool.setOutput ("no json");
    // A failure of a different kind after a success is logged in full, giving the second "failed."
    // line.
    listTimes (1);

    EXPECT_TRUE (log.contains ("TyCmd::List devices failed 2 times: JSON parse failed"));
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd:: No Json in output :no json."), 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 2);
    EXPECT_TRUE (reports.empty());
    EXPECT_LT (log.getText().getNumBytesAsUTF8(), 10000u);
}

TEST_F (FailingTool, OutputThatIsNotUtf8IsReadSafely)
{
    // Neither the lone invalid byte nor the bracket makes a valid listing. As the expected text
    // shows, the invalid byte still comes through the log as a readable character.
    const unsigned char bytes[] = { 0xff, 0x5b };
    tool.setOutputBytes (bytes, sizeof (bytes));
    const tulo::test::LogWatcher log;

    // listDevices returns the parsed result directly, and finished is false when the listing
    // failed.
    EXPECT_FALSE (runner.listDevices().finished);
    EXPECT_TRUE (log.contains ("TyCmd:: Full process output :" + juce::String (juce::CharPointer_UTF8 ("\xc3\xbf[")) + "."));

    // Well-formed UTF-8 in a board's fields is kept.
    tool.setOutput (juce::String (juce::CharPointer_UTF8 ("[{\"location\": \"usb-\xc3\xa9\", \"model\": \"Teensy 3.2\"}]")));
    const auto result = runner.listDevices();
    ASSERT_EQ (result.devices.size(), 1u);
    EXPECT_EQ (result.devices[0].location, juce::String (juce::CharPointer_UTF8 ("usb-\xc3\xa9")));
}

namespace
{
// reason is the system's error text, expected in both the log line and the problem message.
struct StartFailureCase
{
    const char* name;
    const char* reason;
};

const StartFailureCase startFailureCases[] = {
    { "Missing", "No such file or directory" },
    { "NotExecutable", "Permission denied" },   // as on a folder mounted "noexec"
};

void PrintTo (const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class ToolThatCannotStart : public FailingTool, public testing::WithParamInterface<StartFailureCase> {};
} // namespace

// Five failed starts give one log line, one "failed." line and one problem message. That message
// names the path and reason and mentions noexec for both reasons.
TEST_P (ToolThatCannotStart, IsLoggedAndToldOnceAndTheMonitorKeepsTrying)
{
    const auto path = tool.getFile().getFullPathName();
    const tulo::test::LogWatcher log;

    // Missing moves the tool aside; NotExecutable clears its execute bit.
    if (juce::String (GetParam().name) == "Missing")
        tool.getFile().moveFileTo (tool.getFile().getSiblingFile ("moved"));
    else
        tool.getFile().setExecutePermission (false);

    listTimes (5);

    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Couldn't start process " + path + ": " + GetParam().reason), 1) << log.getText();
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
    ASSERT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].contains (path + " could not be started (" + GetParam().reason + ")")) << problems[0];
    EXPECT_TRUE (problems[0].contains ("noexec"));
    EXPECT_TRUE (reports.empty());

    // Once the tool can run again, listings work; the user is not told again.
    if (juce::String (GetParam().name) == "Missing")
        tool.getFile().getSiblingFile ("moved").moveFileTo (tool.getFile());
    else
        tool.getFile().setExecutePermission (true);

    // With the tool back, an empty list removes usb-1, and the problem callback is not called
    // again.
    tool.setOutput (list ({}));
    listTimes (1);

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (locationsOf (reports[0].second), std::vector<juce::String> { "usb-1" });
    // Five failed starts, less the one logged in full, make 4.
    EXPECT_TRUE (log.contains ("TyCmd::List devices failed 4 times: couldn't start " + path + ": " + GetParam().reason));
    EXPECT_EQ (problems.size(), 1);
}

INSTANTIATE_TEST_SUITE_P (Reasons, ToolThatCannotStart, testing::ValuesIn (startFailureCases),
                          [] (const testing::TestParamInfo<StartFailureCase>& test) { return std::string (test.param.name); });

TEST_F (FailingTool, BoardWhoseLineWasLostIsAddedAgainOrRemoved)
{
    // A board whose line was lost comes back as added, with nothing removed. Forgetting the
    // unknown usb-9 adds nothing.
    runner.forgetLine ("usb-1");
    runner.forgetLine ("usb-9");
    listTimes (1);

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (locationsOf (reports[0].first), std::vector<juce::String> { "usb-1" });
    EXPECT_TRUE (reports[0].second.empty());

    reports.clear();
    // Once re-added, the same listing reports nothing.
    listTimes (1);
    EXPECT_TRUE (reports.empty());

    // With its line lost and the board gone from the listing, usb-1 is still reported as removed.
    runner.forgetLine ("usb-1");
    tool.setOutput (list ({}));
    listTimes (1);

    ASSERT_EQ (reports.size(), 1u);
    EXPECT_TRUE (reports[0].first.empty());
    EXPECT_EQ (locationsOf (reports[0].second), std::vector<juce::String> { "usb-1" });
}

TEST (MonitorPassDetails, ListingThatRunsTooLongFailsAndEndsTheTool)
{
    FakeTool tool;
    tool.makeHang();
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    // A 200 ms limit against a tool that never ends.
    runner.setListingTimeout (200);
    const tulo::test::LogWatcher log;

    EXPECT_FALSE (runner.listDevices().finished);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Listing did not end within 200 ms"));
    // The whole process group of the tool must be ended, not just the process the runner started.
    EXPECT_FALSE (tool.hasLiveProcessesInItsGroup());
}

TEST (MonitorPassDetails, WindowsDevicePathsGetTheirMissingBackslash)
{
    FakeTool tool;
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    // In this raw string the first path decodes from JSON to a single backslash, a dot and COM3.
    // The second decodes to the full double-backslash, dot, backslash form.
    tool.setOutput (R"([{"tag": "t", "location": "l", "model": "Teensy 3.2", "serial": 7,
                        "interfaces": [["Serial", "\\.COM3"], ["Serial", "\\\\.\\COM4"], ["Serial", "COM5"], ["HalfKay"]]}])");

    const auto result = runner.listDevices();

    ASSERT_TRUE (result.finished);
    ASSERT_EQ (result.devices.size(), 1u);
    const auto& b = result.devices[0];
    // A numeric serial is read as text, and the missing description becomes empty.
    EXPECT_EQ (b.serial, "7");
    EXPECT_EQ (b.description, "");
    ASSERT_EQ (b.interfaces.size(), 4u);
    // A single leading backslash gains the missing one. An already complete path and a bare COM5
    // are left as they are. HalfKay with no path gets an empty one.
    EXPECT_EQ (b.interfaces[0].second, "\\\\.\\COM3");
    EXPECT_EQ (b.interfaces[1].second, "\\\\.\\COM4");
    EXPECT_EQ (b.interfaces[2].second, "COM5");
    EXPECT_EQ (b.interfaces[3], BoardDevice::Interface ("HalfKay", ""));
}
