#include "FakeTool.h"
#include "LogTail.h"
#include "SimulatedRack.h"
#include "firmware/DeviceListRunner.h"
#include "firmware/FirmwareLibrary.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using tulo::FirmwareUploadResult;

namespace
{

struct OutputCase
{
    const char* output;
    FirmwareUploadResult expected;
};

void PrintTo (const OutputCase& c, std::ostream* os)
{
    *os << juce::String (c.output).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").substring (0, 40) << (int) c.expected;
}

const OutputCase outputCases[] = {
    { "", FirmwareUploadResult::success },
    { "Uploading...\nSending reset command\n", FirmwareUploadResult::success },
    { "Reboot didn't work, press button manually\n", FirmwareUploadResult::pressButtonManually },
    { "Cannot reboot board '1-Teensy'\n", FirmwareUploadResult::uploadFailed },
    { "Upload failed: I/O error\n", FirmwareUploadResult::uploadFailed },
    { "I/O error\npress button manually\n", FirmwareUploadResult::pressButtonManually },
    { "upload failed: i/o error\n", FirmwareUploadResult::success },
    { "Press Button Manually\n", FirmwareUploadResult::success },
};

class UploadOutput : public testing::TestWithParam<OutputCase> {};

juce::File anyImage()
{
    tulo::FirmwareLibrary library;
    library.useEmbeddedFirmwares();
    return library.getFirmwareFile ({ "snare", 5 });
}

} // namespace

TEST_P (UploadOutput, IsClassifiedByItsTexts)
{
    FakeTool tool;
    tool.setOutput (GetParam().output);
    tulo::TyCmd tycmd (tool.getFile());
    const LogTail log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), GetParam().expected);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload to: 1-Teensy from : "));
    EXPECT_TRUE (log.getText().contains ("TyCmd::Uploaded:" + juce::String (GetParam().output)));
}

INSTANTIATE_TEST_SUITE_P (Outputs, UploadOutput, testing::ValuesIn (outputCases), testing::PrintToStringParamName());

TEST (Upload, ToolThatCannotStartIsAFailedUpload)
{
    tulo::TyCmd tycmd (juce::File ("/nonexistent/tycmd"));
    const LogTail log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Couldn't start the board tool /nonexistent/tycmd: "));
}

TEST (Upload, ToolThatRunsTooLongIsEndedAndFailed)
{
    FakeTool tool;
    tool.makeHang();
    tulo::TyCmd tycmd (tool.getFile());
    tycmd.setUploadTimeout (300);
    const LogTail log;

    EXPECT_EQ (tycmd.upload (juce::File ("/tmp/firmware.hex"), "1-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload did not end within 300 ms; the tool was ended."));
    ASSERT_NE (tool.getHangingPid(), 0);
    EXPECT_FALSE (tool.hasLiveProcessesInItsGroup());
}

TEST (Upload, FileIsNamedRelativeToTheWorkingDirectory)
{
    FakeTool tool;
    tulo::TyCmd tycmd (tool.getFile());
    const LogTail log;
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("sub/firmware.hex");

    tycmd.upload (file, "1-Teensy");

    EXPECT_TRUE (log.getText().contains ("TyCmd::Upload to: 1-Teensy from : sub/firmware.hex"));
}

// The stand-in board tool, written out of the program as at start-up, against a rack whose
// simulator the test plays.

TEST (StandInUpload, EmbeddedToolIsWrittenIntoTheDataFolderAndRuns)
{
    const LogTail log;
    tulo::TyCmd tycmd;

    const auto tool = tulo::getDataFolder().getChildFile ("tycmd");
    EXPECT_EQ (tycmd.getExecutable(), tool);
    EXPECT_TRUE (tool.existsAsFile());
    EXPECT_EQ (::access (tool.getFullPathName().toRawUTF8(), X_OK), 0);
    EXPECT_TRUE (log.getText().contains ("TyCmd::executable found at " + tool.getFullPathName()));
}

TEST (StandInUpload, FlashedBoardComesBackAsTheFlashedModule)
{
    SimulatedRack rack;
    setenv ("TYCMD_TIMEOUT_MS", "5000", 1);
    rack.writeBoard ("1001-Teensy", "kick", 7, "/dev/pts/sim-1001");
    tulo::TyCmd tycmd;

    const LogTail log;

    rack.answerFlash ("1001-Teensy");
    const auto result = tycmd.upload (anyImage(), "1001-Teensy");

    EXPECT_TRUE (rack.finishAnswering());
    EXPECT_EQ (result, FirmwareUploadResult::success) << log.getText();

    const auto board = rack.readBoard ("1001-Teensy");
    EXPECT_EQ (board["module"]["type"].toString(), "snare");
    EXPECT_EQ ((int) board["module"]["firmware"], 5);
    EXPECT_EQ ((int) board["module"]["version"], 2);
    EXPECT_EQ (board["interfaces"][0][0].toString(), "Serial");

    // And the monitor sees it through the stand-in's listing, without the rack's own keys.
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (tycmd.getExecutable().getFullPathName());
    const auto listing = runner.listDevices();
    ASSERT_TRUE (listing.finished);
    ASSERT_EQ (listing.devices.size(), 1u);
    EXPECT_EQ (listing.devices[0].tag, "1001-Teensy");
    EXPECT_EQ (listing.devices[0].getSerialPath(), "/dev/pts/sim-1001-Teensy-after-flash");
}

TEST (StandInUpload, BoardInItsBootLoaderIsFlashedToo)
{
    SimulatedRack rack;
    setenv ("TYCMD_TIMEOUT_MS", "5000", 1);
    rack.writeBoard ("1002-Teensy", "hihat", 3, {});
    tulo::TyCmd tycmd;
    tulo::FirmwareLibrary library;
    library.useEmbeddedFirmwares();

    rack.answerFlash ("1002-Teensy");
    EXPECT_EQ (tycmd.upload (library.getFirmwareFile ({ "tazza", 3 }), "1002-Teensy"), FirmwareUploadResult::success);
    EXPECT_TRUE (rack.finishAnswering());
    EXPECT_EQ (rack.readBoard ("1002-Teensy")["module"]["type"].toString(), "tazza");
}

struct RackFailure
{
    const char* upload;
    FirmwareUploadResult expected;
};

class StandInFailure : public testing::TestWithParam<RackFailure> {};

TEST_P (StandInFailure, PrintsTheTextTheProgramTellsApart)
{
    SimulatedRack rack;
    setenv ("TYCMD_TIMEOUT_MS", "200", 1);
    rack.writeBoard ("1003-Teensy", "clap", 6, "/dev/pts/sim-1003", GetParam().upload);
    tulo::TyCmd tycmd;
    tycmd.setUploadTimeout (2000);

    EXPECT_EQ (tycmd.upload (anyImage(), "1003-Teensy"), GetParam().expected);
    EXPECT_FALSE (rack.getFolder().getChildFile ("1003-Teensy.flash").exists());
}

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
                              return juce::String (test.param.upload).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
                          });

TEST (StandInUpload, DamagedImageIsRefused)
{
    SimulatedRack rack;
    rack.writeBoard ("1004-Teensy", "kick", 7, "/dev/pts/sim-1004");
    tulo::TyCmd tycmd;

    const auto image = anyImage();
    auto text = image.loadFileAsString();
    image.replaceWithText (text.replaceSection (text.indexOf ("\r\n") - 2, 2, "00"));
    EXPECT_EQ (tycmd.upload (image, "1004-Teensy"), FirmwareUploadResult::uploadFailed);

    image.replaceWithText (text.upToLastOccurrenceOf (":00000001FF", false, false));
    EXPECT_EQ (tycmd.upload (image, "1004-Teensy"), FirmwareUploadResult::uploadFailed);

    EXPECT_EQ (tycmd.upload (juce::File ("/nonexistent.hex"), "1004-Teensy"), FirmwareUploadResult::uploadFailed);
    EXPECT_EQ (tycmd.upload (anyImage(), "9999-Teensy"), FirmwareUploadResult::uploadFailed);
}
