/*
 * Tests the firmware upload path, in which a board tool runs as a child process and its output is
 * judged as it arrives into success, a request to press the button, or a failed upload, with a
 * problem text kept for the user. Fake tools scripted with output, exit status, a signal, a pause
 * or a hang drive that judging, the time bound and the ending from another thread. Later tests
 * start the program's embedded board tool from the data folder against a simulated rack, checking
 * that it is written there whole and runnable and that flashing changes what a reconnected module
 * reports. Several tests set TYCMD_TIMEOUT_MS with setenv, which stays set for the rest of the
 * process, so each such test sets it itself before building its TyCmd.
 */
#include "FakeTool.h"
#include "ForkedChild.h"
#include "LogWatcher.h"
#include "PseudoTerminal.h"
#include "ScopedEnvironment.h"
#include "SimulatedRack.h"
#include "TestFolder.h"
#include "connection/HardwareModule.h"
#include "connection/WholeFile.h"
#include "firmware/DeviceListRunner.h"
#include "firmware/FirmwareLibrary.h"
#include "firmware/UploadOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using tulo::FirmwareUploadResult;

namespace
{

// One row of the output table: what the fake tool prints, the exit status it ends with, and the
// class the upload must report.
struct OutputCase
{
    const char* output;
    // Zero leaves the fake tool's own exit alone; only a non-zero value is passed to it.
    int status;
    FirmwareUploadResult expected;
};

// Gives each instance its name through PrintToStringParamName: only ASCII letters of the output
// are kept, at most 40, then the status and the expected class as numbers, so "Cannot reboot board
// '1-Teensy'\n" with status 1 becomes "CannotrebootboardTeensy1" followed by the class number.
// Rows with the same text must differ in status or class, or two instances would share a name.
void PrintTo (const OutputCase& c, std::ostream* os)
{
    *os << juce::String (c.output).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").substring (0, 40)
        << c.status << (int) c.expected;
}

// The texts are matched as written: the lower-case "upload failed: i/o error" and "Press Button
// Manually" rows pass as success. A "Cannot reboot" or "Upload failed" text fails the upload even
// at exit 0, and a button request stays a button request unless the tool went on to send the reset
// command and exited 0.
const OutputCase outputCases[] = {
    { "", 0, FirmwareUploadResult::success },
    { "Uploading...\nSending reset command\n", 0, FirmwareUploadResult::success },
    { "Reboot didn't work, press button manually\nTimed out\n", 1, FirmwareUploadResult::pressButtonManually },
    // The button was pressed while the tool waited: the board was flashed.
    { "Reboot didn't work, press button manually\nSending reset command\n", 0, FirmwareUploadResult::success },
    { "Cannot reboot board '1-Teensy'\n", 1, FirmwareUploadResult::uploadFailed },
    { "Cannot reboot board '1-Teensy'\n", 0, FirmwareUploadResult::uploadFailed },
    { "Upload failed: I/O error\n", 0, FirmwareUploadResult::uploadFailed },
    { "I/O error\npress button manually\n", 1, FirmwareUploadResult::pressButtonManually },
    { "I/O error\npress button manually\n", 0, FirmwareUploadResult::pressButtonManually },
    { "upload failed: i/o error\n", 0, FirmwareUploadResult::success },
    { "Press Button Manually\n", 0, FirmwareUploadResult::success },
};

// Empty fixture; each row of outputCases becomes one test instance.
class UploadOutputText : public testing::TestWithParam<OutputCase> {};

/** A firmware file, there as long as this object. */
struct AnyImage
{
    // Picks the embedded image for type "snare", firmware 5, which is what the flashed module is
    // expected to report in the handshake test.
    AnyImage()
    {
        library.useEmbeddedFirmwares();
        file = library.getFirmwareFile ({ "snare", 5 });
    }

    tulo::FirmwareLibrary library;
    juce::File file;
};

} // namespace

// Runs a scripted fake tool through a real upload and checks the class as well as the two log
// lines each upload writes.
TEST_P (UploadOutputText, IsClassifiedByItsTextsAndTheToolsExit)
{
    FakeTool tool;
    tool.setOutput (GetParam().output);

    if (GetParam().status != 0)
        tool.setExitStatus (GetParam().status);

    tulo::TyCmd tycmd (tool.getFile());
    // Made before the upload so it sees every log line the upload writes.
    const tulo::test::LogWatcher log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), GetParam().expected);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload to: 1-Teensy from : "));
    // Line ends in the logged output are written as a backslash and n, so "Timed out\n" is logged
    // as "Timed out\\n" and the output stays on one log line.
    EXPECT_TRUE (log.contains ("TyCmd::Uploaded:" + juce::String (GetParam().output).replace ("\n", "\\n"))) << log.getText();
}

INSTANTIATE_TEST_SUITE_P (Outputs, UploadOutputText, testing::ValuesIn (outputCases), testing::PrintToStringParamName());

// Taken in as it comes, in pieces of any size: the texts count wherever they stood, also cut
// in two or long scrolled out of what is kept, and only the end is kept.
TEST (Upload, OutputIsJudgedAsItComesAndOnlyItsEndIsKept)
{
    tulo::UploadOutput output;
    const std::string start = "Uploading\nReboot didn't work, press button manually\nUpload failed: I/O error\n";
    int requests = 0;

    // Feeds the text in pieces of 1, 2, ... 7, then 1 again (piece % 7 + 1), so the texts are cut
    // across pieces; the last piece is clipped to what remains.
    for (size_t at = 0, piece = 1; at < start.size(); at += piece, piece = piece % 7 + 1)
        requests += output.append (start.data() + at, std::min (piece, start.size() - at)) ? 1 : 0;

    // append reports the button request once, on the piece that completes it.
    EXPECT_EQ (requests, 1);
    EXPECT_TRUE (output.asksForButton());

    const std::string line = "a long line of output, again and again\n";

    // Ten thousand 39-byte lines, about 390,000 bytes, push the start of the output out of what is
    // kept.
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE (output.append (line.data(), line.size()));

    // A second request is not reported again, because append reports only the first.
    EXPECT_FALSE (output.append ("press button manually\n", 22)); // asked once
    output.append ("last", 4);

    const auto text = output.getText();
    // All the text is ASCII, so the byte count equals keptBytes exactly when the kept tail is
    // full.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), tulo::UploadOutput::keptBytes);
    EXPECT_TRUE (text.endsWith ("again and again\npress button manually\nlast"));
    EXPECT_FALSE (text.contains ("Uploading"));
    // The I/O error has scrolled out of the kept text, yet it still weighs in the class, as texts
    // are judged when they arrive, not from the tail.
    EXPECT_EQ (output.classify (true), FirmwareUploadResult::pressButtonManually); // the I/O error still counts
}

// The tool asks for the button and waits: the caller hears of it at once, long before the tool
// ends (after the user pressed it, flashed).
TEST (Upload, TheButtonRequestIsToldWhileTheToolStillWaits)
{
    FakeTool tool;
    tool.setOutput ("Reboot didn't work, press button manually\n");
    // The fake tool keeps running for 1.5 s after printing the request, as a tool waiting for the
    // button would.
    tool.setPauseAfterOutputSeconds (1.5);
    tulo::TyCmd tycmd (tool.getFile());
    juce::int64 toldAt = 0;

    const auto result = tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy",
                                      [&toldAt] { toldAt = juce::Time::currentTimeMillis(); });

    EXPECT_EQ (result, FirmwareUploadResult::success);
    ASSERT_EQ (tool.getEnds().size(), 1);
    ASSERT_NE (toldAt, 0);
    // The callback has to come more than a second before the tool ended, which only happens if it
    // is called while the output is read, not after the tool exits.
    EXPECT_LT (toldAt, tool.getEnds()[0] - 1000);
}

// A tool path that does not exist fails the upload and writes the system's error text into both
// the log and the problem.
TEST (Upload, ToolThatCannotStartIsAFailedUpload)
{
    tulo::TyCmd tycmd (juce::File ("/nonexistent/tycmd"));
    const tulo::test::LogWatcher log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Couldn't start the board tool /nonexistent/tycmd: "));
    EXPECT_TRUE (tycmd.getLastUploadProblem().contains ("could not be started: No such file or directory")) << tycmd.getLastUploadProblem();
}

namespace
{
// One way the tool can end, with what the problem text shown to the user must hold and must not
// hold.
struct ToolEndCase
{
    const char* name;
    const char* output;
    int status;
    // Non-zero makes the fake tool kill itself with this signal, whatever status is set.
    int signal;
    FirmwareUploadResult expected;
    const char* told;      // the problem the user is told holds this
    const char* notTold;   // and not this
};

const ToolEndCase toolEndCases[] = {
    { "ErrorTextAndStatus1", "Uploading...\nError: board 1-Teensy not found\n", 1, 0, FirmwareUploadResult::uploadFailed,
      "The board tool said: Uploading...\\nError: board 1-Teensy not found\nIt exited with status 1.", "" },
    { "SilentStatus2", "", 2, 0, FirmwareUploadResult::uploadFailed, "The board tool printed nothing.\nIt exited with status 2.", "" },
    { "KilledItself", "Sending reset command\n", 0, SIGKILL, FirmwareUploadResult::uploadFailed, "It was ended by signal 9", "" },
    { "Terminated", "", 0, SIGTERM, FirmwareUploadResult::uploadFailed, "It was ended by signal 15", "" },
    { "PressButtonKeepsItsClass", "Reboot didn't work, press button manually\n", 1, 0, FirmwareUploadResult::pressButtonManually,
      "press button manually", "" },
    // As the log holds them: a tag with a line end in it makes no line that looks like the
    // tool's own, and controls are escapes, not boxes or a terminal's commands.
    { "ControlsAsTheLogHoldsThem", "Uploading to board 'a\r\nFORGED-TAG x'\n\x1b[31mred\x07\x7f\xc2\x85\\n\n\n", 3, 0,
      FirmwareUploadResult::uploadFailed,
      "said: Uploading to board 'a\\r\\nFORGED-TAG x'\\n\\u001b[31mred\\u0007\\u007f\\u0085\\\\n\nIt exited", "\nFORGED" },
    { "CleanExitIsASuccess", "Uploading...\n", 0, 0, FirmwareUploadResult::success, "", "" },
};

// The case's own name is printed; the suite's name generator uses the same field.
void PrintTo (const ToolEndCase& c, std::ostream* os) { *os << c.name; }

class UploadToolEnd : public testing::TestWithParam<ToolEndCase> {};
} // namespace

TEST_P (UploadToolEnd, FailsOnAnyFailedRunAndTellsTheEndOfTheToolsOutput)
{
    const auto& c = GetParam();
    FakeTool tool;
    tool.setOutput (juce::String::fromUTF8 (c.output));

    if (c.status != 0)
        tool.setExitStatus (c.status);

    if (c.signal != 0)
        tool.makeKillItself (c.signal);

    tulo::TyCmd tycmd (tool.getFile());

    // Every case exits at once, so only the class, not the time, is checked.
    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), c.expected);

    const auto problem = tycmd.getLastUploadProblem();

    // A successful upload leaves no problem text behind.
    if (c.expected == FirmwareUploadResult::success)
    {
        EXPECT_EQ (problem, "");
    }

    EXPECT_TRUE (problem.contains (c.told)) << problem;

    // An empty notTold means the row has nothing it must keep out of the problem.
    if (juce::String (c.notTold).isNotEmpty())
    {
        EXPECT_FALSE (problem.contains (c.notTold)) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P (Ends, UploadToolEnd, testing::ValuesIn (toolEndCases),
                          [] (const testing::TestParamInfo<ToolEndCase>& test) { return std::string (test.param.name); });

TEST (Upload, OutputThatIsNotUtf8IsReadSafely)
{
    FakeTool tool;
    // 0xff is not valid UTF-8; the bracket after it must still come through, so the bad byte must
    // neither end nor drop the text.
    const unsigned char bytes[] = { 0xff, 0x5b };
    tool.setOutputBytes (bytes, sizeof (bytes));
    tulo::TyCmd tycmd (tool.getFile());
    const tulo::test::LogWatcher log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::success);
    // The expected logged form is given as UTF-8 bytes through CharPointer_UTF8.
    EXPECT_TRUE (log.contains (juce::String ("TyCmd::Uploaded:") + juce::String (juce::CharPointer_UTF8 ("\xc3\xbf["))));
}

TEST (Upload, WhatTheUserIsToldIsBounded)
{
    FakeTool tool;
    juce::MemoryBlock junk;

    // Lines of 0 to 299 repetitions of "junk " with two non-UTF-8 bytes before each line end,
    // appended until the block holds at least 2 MiB.
    for (int i = 0; junk.getSize() < 2 * 1024 * 1024; ++i)
    {
        const auto line = juce::String::repeatedString ("junk ", i % 300) + "\xfe\xff\n";
        junk.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
    }

    tool.setOutputBytes (junk.getData(), junk.getSize());
    tool.setExitStatus (1);
    tulo::TyCmd tycmd (tool.getFile());

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    // However long the output, the problem shown to the user stays within 600 characters and still
    // ends with the whole exit sentence, so the cut falls on the tool's output.
    EXPECT_LE (tycmd.getLastUploadProblem().length(), 600);
    EXPECT_TRUE (tycmd.getLastUploadProblem().endsWith ("It exited with status 1."));
}

TEST (Upload, ToolThatRunsTooLongIsEndedAndFailed)
{
    FakeTool tool;
    tool.makeHang();
    tulo::TyCmd tycmd (tool.getFile());
    // A 300 ms bound on the upload, which the hanging tool always overruns.
    tycmd.setUploadTimeout (300);
    const tulo::test::LogWatcher log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload did not end within 300 ms; the tool was ended."));
    // A non-zero pid shows the hang was reached, so the failure comes from the bound and not from
    // a tool that never started.
    ASSERT_NE (tool.getHangingPid(), 0);
    // The whole process group of the tool has to be gone, not only the process that was started.
    EXPECT_FALSE (tool.hasLiveProcessesInItsGroup());
}

// The program is closing: the upload is ended at once, and the log says why.
TEST (Upload, EndedFromAnotherThreadFailsAtOnce)
{
    FakeTool tool;
    tool.makeHang();
    tulo::TyCmd tycmd (tool.getFile()); // the full bound: only the ending may stop it
    const tulo::test::LogWatcher log;
    std::atomic<FirmwareUploadResult> result { FirmwareUploadResult::success };
    std::thread uploader ([&] { result = tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"); });

    // Waits up to 10 s, in 10 ms steps, for the fake tool to report that it hangs, so endUpload is
    // called while the tool is running.
    for (int waited = 0; tool.getHangingPid() == 0 && waited < 10000; waited += 10)
        juce::Thread::sleep (10);

    const auto endedAt = juce::Time::getMillisecondCounter();
    tycmd.endUpload();
    uploader.join();

    ASSERT_NE (tool.getHangingPid(), 0);
    // getMillisecondCounter is unsigned 32-bit, hence the unsigned bound; ending must take well
    // under the upload's own time bound.
    EXPECT_LT (juce::Time::getMillisecondCounter() - endedAt, 5000u);
    EXPECT_EQ (result.load(), FirmwareUploadResult::uploadFailed);
    EXPECT_FALSE (tool.hasLiveProcessesInItsGroup());
    EXPECT_TRUE (log.contains ("TyCmd::Upload ended: the tool was ended because the program is closing."));
    // The log names the closing program as the cause, not the time bound.
    EXPECT_FALSE (log.getText().contains ("did not end within"));

    // Nor does an upload start any more.
    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_TRUE (log.contains ("TyCmd::Upload not started: the program is closing."));
}

TEST (Upload, FileIsNamedRelativeToTheWorkingDirectory)
{
    FakeTool tool;
    tulo::TyCmd tycmd (tool.getFile());
    const tulo::test::LogWatcher log;
    // A file under the current working directory, so the log is expected to name it relative to
    // that directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("sub/firmware.hex");

    tycmd.upload (file, "1-Teensy");

    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload to: 1-Teensy from : sub/firmware.hex"));
}

// The stand-in board tool, written out of the program as at start-up, against a rack whose
// simulator the test plays.

TEST (StandInUpload, EmbeddedToolIsWrittenIntoTheDataFolderAndRuns)
{
    const tulo::test::LogWatcher log;
    tulo::TyCmd tycmd;

    const auto tool = tulo::getDataFolder().getChildFile ("tycmd");
    EXPECT_EQ (tycmd.getExecutable(), tool);
    EXPECT_TRUE (tool.existsAsFile());
    EXPECT_EQ (::access (tool.getFullPathName().toRawUTF8(), X_OK), 0);
    EXPECT_TRUE (log.getText().contains ("TyCmd::executable found at " + tool.getFullPathName()));
}

// The tool is replaced only by a copy written whole, so a working one stays when that fails;
// copies left beside it by starts that were killed while writing it go at the next start.
TEST (StandInUpload, TheToolIsReplacedOnlyWhole)
{
    // The copy's name is taken from WholeFile, so the test can put a directory in its way.
    const auto tool = tulo::getDataFolder().getChildFile ("tycmd");
    const auto copy = tulo::WholeFile::getTemporaryFile (tool);
    const juce::String working ("#!/bin/sh\necho working\n");
    tool.getParentDirectory().createDirectory();

    // Writes two short files with names beginning ".tycmd", as starts killed while writing would
    // leave; the second name holds "_temp" twice.
    auto startsLeftCopies = [&]
    {
        for (const auto* name : { ".tycmd_temp1a2b3c4d", ".tycmd_temp5e6f_temp7a8b" })
            tool.getSiblingFile (name).replaceWithText ("\x7f" "ELF cut short");
    };

    // Counts entries starting with ".tycmd" beside the tool; the tool itself, "tycmd", has no dot,
    // so it is not counted.
    auto copiesLeft = [&]
    {
        return tool.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false, ".tycmd*").size();
    };

    // A full disk.
    startsLeftCopies();
    ASSERT_TRUE (tulo::WholeFile::replaceText (tool, working, 0755));
    // The start runs in a forked child with 64 KiB given to ForkedChild, which the comment above
    // calls a full disk; the working tool must survive whole and the left copies must still be
    // cleared.
    EXPECT_EQ (tulo::test::ForkedChild::run ([] { tulo::TyCmd tycmd; return ""; }, { 64 * 1024 }), "");
    EXPECT_EQ (tool.loadFileAsString(), working);
    EXPECT_EQ (copiesLeft(), 0);

    // Its copy cannot be made at all: the log says why.
    {
        startsLeftCopies();
        // A directory where the copy would be written makes opening the copy fail with EISDIR,
        // which the log must name with the copy's path.
        copy.createDirectory();
        const tulo::test::LogWatcher log;
        const tulo::TyCmd tycmd;
        EXPECT_TRUE (log.contains ("TyCmd::Board tool not written: cannot open " + copy.getFullPathName() + ": Is a directory (EISDIR)"));
        EXPECT_EQ (tool.loadFileAsString(), working);
        // The left copies are cleared even when the new copy could not be made.
        copy.deleteRecursively();
        EXPECT_EQ (copiesLeft(), 0);
    }

    // Room again: the program's own tool, whole.
    const tulo::TyCmd tycmd;
    juce::MemoryBlock written, built;
    ASSERT_TRUE (tool.loadFileAsData (written));
    ASSERT_TRUE (juce::File (TULO_TYCMD_PATH).loadFileAsData (built));
    // With nothing in the way, the tool written out holds exactly the bytes of the built tool at
    // TULO_TYCMD_PATH.
    EXPECT_EQ (written, built);
    EXPECT_EQ (copiesLeft(), 0);
}

// A tool that cannot run fails every listing for good: whatever mode an older copy had, the
// program's own tool can run after a start, also where its bytes were right already.
TEST (StandInUpload, AToolThatCannotRunIsMendedAtStart)
{
    const auto tool = tulo::getDataFolder().getChildFile ("tycmd");
    const TestFolder rack;
    // RACK_DIR points at an empty test folder, so a listing run by the tool reads a rack with no
    // boards and can finish.
    const tulo::test::ScopedEnvironment rackDir ("RACK_DIR", rack.getFolder().getFullPathName());
    juce::MemoryBlock built;
    ASSERT_TRUE (juce::File (TULO_TYCMD_PATH).loadFileAsData (built));

    struct Case
    {
        const char* name;
        bool builtBytes;
        int mode;
        int expectedMode;
    };

    // Mode 0775, already runnable by all, is kept; every other mode here ends as 0755, and the old
    // script, which would exit 3, is replaced by the built bytes.
    const Case cases[] = {
        { "its own bytes without the run bit", true, 0644, 0755 },
        { "an older tool without the run bit", false, 0644, 0755 },
        { "made read-only", true, 0444, 0755 },
        { "private", false, 0700, 0755 },
        { "already runnable by all", true, 0775, 0775 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tool.getParentDirectory().createDirectory();
        tool.deleteFile();

        if (c.builtBytes)
            ASSERT_TRUE (tool.replaceWithData (built.getData(), built.getSize()));
        else
            ASSERT_TRUE (tool.replaceWithText ("#!/bin/sh\nexit 3\n"));

        ASSERT_EQ (::chmod (tool.getFullPathName().toRawUTF8(), (mode_t) c.mode), 0);

        const tulo::TyCmd tycmd;
        struct stat info {};
        ASSERT_EQ (::stat (tool.getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps the permission bits together with set-id and sticky bits, so
        // any of those left set would fail the check.
        EXPECT_EQ ((int) (info.st_mode & 07777), c.expectedMode);

        tulo::TyCmd::DeviceListRunner runner;
        runner.setExecutable (tycmd.getExecutable().getFullPathName());
        // The listing has to finish with the mended tool, which a tool that cannot run would never
        // do.
        EXPECT_TRUE (runner.listDevices().finished);

        juce::MemoryBlock written;
        ASSERT_TRUE (tool.loadFileAsData (written));
        EXPECT_EQ (written, built);
    }
}

// The tool's path is the program's own: a link standing there, dangling or not, is replaced by
// the tool, and the file it leads to, anywhere, keeps its mode and bytes, also one that holds
// the tool's own bytes.
TEST (StandInUpload, ALinkAtTheToolsPathIsReplacedAndWhatItLeadsToIsLeftAsItWas)
{
    const auto tool = tulo::getDataFolder().getChildFile ("tycmd");
    const TestFolder rack, elsewhere;
    const tulo::test::ScopedEnvironment rackDir ("RACK_DIR", rack.getFolder().getFullPathName());
    juce::MemoryBlock built;
    ASSERT_TRUE (juce::File (TULO_TYCMD_PATH).loadFileAsData (built));
    const std::string builtBytes (static_cast<const char*> (built.getData()), built.getSize());

    struct Case
    {
        const char* name;
        // An empty string together with mode 0 marks the dangling link: no file is written at the
        // link's target.
        std::string bytes; // of the file the link leads to; none for a dangling link
        mode_t mode;
    };

    const Case cases[] = {
        { "to a private file holding the tool's bytes", builtBytes, 0600 },
        { "to a private file", "my secrets\n", 0600 },
        { "to a file readable by all", "#!/bin/sh\nexit 3\n", 0644 },
        { "dangling", {}, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Names the target "led-" plus the row's index, taken from the pointer difference, so
        // every row gets its own file.
        const auto led = elsewhere.getFolder().getChildFile (juce::String ("led-") + juce::String (&c - cases));

        if (c.mode != 0)
        {
            elsewhere.write (led.getFileName(), c.bytes);
            ASSERT_EQ (::chmod (led.getFullPathName().toRawUTF8(), c.mode), 0);
        }

        tool.getParentDirectory().createDirectory();
        ::unlink (tool.getFullPathName().toRawUTF8());
        ASSERT_EQ (::symlink (led.getFullPathName().toRawUTF8(), tool.getFullPathName().toRawUTF8()), 0);

        const tulo::TyCmd tycmd;

        struct stat info {};
        // lstat looks at the path itself: after the start it must be a regular 0755 file, not the
        // link.
        ASSERT_EQ (::lstat (tool.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISREG (info.st_mode));
        EXPECT_EQ ((int) (info.st_mode & 07777), 0755);

        juce::MemoryBlock written;
        ASSERT_TRUE (tool.loadFileAsData (written));
        EXPECT_EQ (written, built);

        tulo::TyCmd::DeviceListRunner runner;
        runner.setExecutable (tycmd.getExecutable().getFullPathName());
        EXPECT_TRUE (runner.listDevices().finished);

        // A target that existed keeps its mode and bytes, even when they already are the tool's
        // bytes.
        if (c.mode != 0)
        {
            ASSERT_EQ (::lstat (led.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_mode & 07777, c.mode);
            juce::MemoryBlock kept;
            ASSERT_TRUE (led.loadFileAsData (kept));
            EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.bytes);
        }
        else
        {
            // The tool is not written through the dangling link, so its target is still missing.
            EXPECT_FALSE (led.exists());
        }
    }
}

namespace
{
// Pumps up to 6000 ms until the module connects or times out; the caller checks which of the two
// happened.
void pumpUntilConnected (tulo::HardwareModule& module)
{
    tulo::test::pumpUntil ([&] { return module.isConnected() || module.isTimedOut(); }, 6000);
}

/** The program's module for the simulator's board as the stand-in lists it now. */
std::unique_ptr<tulo::HardwareModule> moduleFor (const tulo::TyCmd& tycmd)
{
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (tycmd.getExecutable().getFullPathName());
    const auto listing = runner.listDevices();

    if (! listing.finished || listing.devices.size() != 1)
        return {};

    const auto& board = listing.devices[0];
    return std::make_unique<tulo::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
}
} // namespace

// The real simulator on a pseudo-terminal: flashed through the stand-in, it comes back on a new
// line and answers a new handshake as the flashed module.
TEST (StandInUpload, FlashedModuleAnswersANewHandshakeAsTheFlashedModule)
{
    SimulatedRack rack;
    // Plugs in a simulated board and waits for its serial path before the tool lists it.
    rack.plugIn ("1001").waitForSerialPath();
    setenv ("TYCMD_TIMEOUT_MS", "5000", 1);
    tulo::TyCmd tycmd;

    auto before = moduleFor (tycmd);
    ASSERT_NE (before, nullptr);
    before->connect();
    pumpUntilConnected (*before);
    // Before flashing, the simulated board reports type "kick".
    ASSERT_EQ (before->getType(), "kick");
    before->disconnect();

    // Flashes the "snare" 5 image to the board by the tag the listing gave it.
    ASSERT_EQ (tycmd.upload (AnyImage().file, before->getDevice().tag), FirmwareUploadResult::success);

    auto after = moduleFor (tycmd);
    ASSERT_NE (after, nullptr);
    // A flashed board comes back on a new serial line, so the module is built afresh from a new
    // listing.
    EXPECT_NE (after->getDevice().getSerialPath(), before->getDevice().getSerialPath());
    after->connect();
    pumpUntilConnected (*after);

    EXPECT_TRUE (after->isConnected());
    EXPECT_EQ (after->getType(), "snare");
    EXPECT_EQ (after->getFirmware(), 5);
    // The new handshake reports the image's type and firmware as well as a version of 2.
    EXPECT_EQ (after->getVersion(), 2);
}

TEST (StandInUpload, BoardInItsBootLoaderIsFlashedToo)
{
    SimulatedRack rack;
    // The board starts in its boot loader holding "hihat" firmware 3, and an image for "tazza" 3
    // is flashed to it.
    auto& simulator = rack.plugIn ("1001", { "--bootloader", "--type", "hihat", "--firmware", "3" });
    simulator.waitForBoard();
    setenv ("TYCMD_TIMEOUT_MS", "5000", 1);
    tulo::TyCmd tycmd;
    tulo::FirmwareLibrary library;
    library.useEmbeddedFirmwares();

    EXPECT_EQ (tycmd.upload (library.getFirmwareFile ({ "tazza", 3 }), simulator.getTag()), FirmwareUploadResult::success);

    auto module = moduleFor (tycmd);
    ASSERT_NE (module, nullptr);
    module->connect();
    pumpUntilConnected (*module);
    EXPECT_EQ (module->getType(), "tazza");
}

// The key the simulated board is given for an upload, with the class the upload must end in.
struct RackFailure
{
    const char* upload;
    FirmwareUploadResult expected;
};

class StandInFailure : public testing::TestWithParam<RackFailure> {};

TEST_P (StandInFailure, PrintsTheTextTheProgramTellsApart)
{
    SimulatedRack rack;
    // The tool's own 200 ms timeout lies well inside the 2000 ms upload bound, so a board that
    // hangs is given up on by the tool itself.
    setenv ("TYCMD_TIMEOUT_MS", "200", 1);
    rack.writeBoard ("1003-Teensy", "clap", 6, "/dev/pts/sim-1003", GetParam().upload);
    tulo::TyCmd tycmd;
    tycmd.setUploadTimeout (2000);

    EXPECT_EQ (tycmd.upload (AnyImage().file, "1003-Teensy"), GetParam().expected);
    // No failed upload may leave a .flash file for the board in the rack folder.
    EXPECT_FALSE (rack.getFolder().getChildFile ("1003-Teensy.flash").exists());
}

// Even "ok" fails: no simulator runs behind the written board, so nothing answers the flash
// request.
const RackFailure rackFailures[] = {
    { "press button manually", FirmwareUploadResult::pressButtonManually },
    { "Cannot reboot board", FirmwareUploadResult::uploadFailed },
    { "I/O error", FirmwareUploadResult::uploadFailed },
    { "hang", FirmwareUploadResult::uploadFailed },
    { "ok", FirmwareUploadResult::uploadFailed },  // nobody answers the flash request
};

INSTANTIATE_TEST_SUITE_P (RackUploadKey, StandInFailure, testing::ValuesIn (rackFailures),
                          [] (const testing::TestParamInfo<RackFailure>& test)
                          {
                              // Instance names keep only ASCII letters of the key, giving names
                              // such as "pressbuttonmanually" and "IOerror".
                              return juce::String (test.param.upload).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
                          });

TEST (StandInUpload, DamagedImageIsRefused)
{
    SimulatedRack rack;
    rack.writeBoard ("1004-Teensy", "kick", 7, "/dev/pts/sim-1004");
    tulo::TyCmd tycmd;

    const TestFolder folder;
    const auto image = folder.getFolder().getChildFile ("damaged.hex");
    auto text = AnyImage().file.loadFileAsString();
    // Overwrites the first record's checksum field, the two characters before its CR LF, with
    // "00".
    image.replaceWithText (text.replaceSection (text.indexOf ("\r\n") - 2, 2, "00"));
    EXPECT_EQ (tycmd.upload (image, "1004-Teensy"), FirmwareUploadResult::uploadFailed);

    // Cuts the text before the ":00000001FF" end-of-file record of the Intel HEX image, so the
    // image has no end.
    image.replaceWithText (text.upToLastOccurrenceOf (":00000001FF", false, false));
    EXPECT_EQ (tycmd.upload (image, "1004-Teensy"), FirmwareUploadResult::uploadFailed);

    EXPECT_EQ (tycmd.upload (juce::File ("/nonexistent.hex"), "1004-Teensy"), FirmwareUploadResult::uploadFailed);
    // A good image sent to a board tag that is not in the rack fails too.
    EXPECT_EQ (tycmd.upload (AnyImage().file, "9999-Teensy"), FirmwareUploadResult::uploadFailed);
}
