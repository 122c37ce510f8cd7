#include "LogWatcher.h"
#include "app/AppModel.h"

#include <gtest/gtest.h>

using Devices = std::map<juce::String, juce::String>;

namespace
{

struct ReadCase
{
    const char* name;
    const char* text;
    Devices expected;
};

void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase readCases[] = {
    { "Empty", "", {} },
    { "OneLine", "1001:kick", { { "1001", "kick" } } },
    { "MixedLineEnds", "1:kick\r\n2:snare\n3:hihat\r4:clap", { { "1", "kick" }, { "2", "snare" }, { "3", "hihat" }, { "4", "clap" } } },
    { "SkipsLinesWithoutColonEmptyAndTwoColons", "1:kick\nnocolon\n\n2:snare:extra", { { "1", "kick" } } },
    { "LaterLineReplaces", "7:kick\r\n7:snare", { { "7", "snare" } } },
    { "EndingWithColonGivesEmptyType", "9:", { { "9", "" } } },
    { "BeginningWithColonGivesEmptySerial", ":hihat", { { "", "hihat" } } },
    { "NothingTrimmed", " 5 : kick ", { { " 5 ", " kick " } } },
    { "TrailingLineEnd", "1:kick\r\n", { { "1", "kick" } } },
};

class DevicesFileReading : public testing::TestWithParam<ReadCase> {};

} // namespace

TEST_P (DevicesFileReading, FollowsTheLineRules)
{
    EXPECT_EQ (tulo::AppModel::parseDevices (GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Texts, DevicesFileReading, testing::ValuesIn (readCases),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (DevicesFile, WritesSerialTextOrderWithCrLfBetweenLinesOnly)
{
    const Devices devices { { "9", "kick" }, { "10", "snare" }, { "B2", "hihat" }, { "A1", "clap" } };
    EXPECT_EQ (tulo::AppModel::formatDevices (devices), juce::String ("10:snare\r\n9:kick\r\nA1:clap\r\nB2:hihat"));
    EXPECT_EQ (tulo::AppModel::formatDevices ({}), juce::String());
}

TEST (DevicesFile, ReadingLogsEachAcceptedLine)
{
    const auto file = tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("1001:kick\nno colon here\n\n1002:snare:x");

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();

    EXPECT_EQ (model.knownDevices, (Devices { { "1001", "kick" } }));
    EXPECT_EQ (log.countLinesStartingWith ("AppModel::Reading devices file"), 1);
    EXPECT_EQ (log.countLinesStartingWith ("AppModel:: adding known device: "), 1);
    EXPECT_TRUE (log.getText().contains ("AppModel:: adding known device: 1001 -> kick"));
    EXPECT_EQ (model.getDevicesFile(), file);
    file.deleteFile();
}

TEST (DevicesFile, MissingFileGivesEmptyTableWithoutLogLine)
{
    const auto folder = tulo::AppModel::getDevicesFolder();
    folder.deleteRecursively();

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();

    EXPECT_TRUE (model.knownDevices.empty());
    EXPECT_FALSE (log.getText().contains ("AppModel::"));
}
