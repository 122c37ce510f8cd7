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

juce::String board (const juce::String& location, const juce::String& interfaceName = "Serial",
                    const juce::String& model = "Teensy 3.2", const juce::String& tag = "1-Teensy")
{
    const auto path = interfaceName == "Serial" ? "/dev/ttyACM0" : "";
    return "{\"tag\": \"" + tag + "\", \"location\": \"" + location + "\", \"model\": \"" + model
         + "\", \"description\": \"USB Serial\", \"serial\": \"1\", \"capabilities\": [\"run\"],"
         + " \"interfaces\": [[\"" + interfaceName + "\", \"" + path + "\"]], \"extra\": 5}";
}

juce::String list (const juce::StringArray& boards)
{
    return "[" + boards.joinIntoString (",\n") + "]\n";
}

struct Listing
{
    Listing (juce::String out, std::vector<juce::String> add, std::vector<juce::String> remove,
             bool fail = false, juce::String line = {}, juce::String forget = {})
        : output (std::move (out)), added (std::move (add)), removed (std::move (remove)),
          fails (fail), logged (std::move (line)), forgetBefore (std::move (forget)) {}

    juce::String output;
    std::vector<juce::String> added;      // locations, in report order
    std::vector<juce::String> removed;
    bool fails = false;
    juce::String logged;                  // a line this listing writes, when not empty
    juce::String forgetBefore;            // a location to forget before this listing
};

struct MonitorCase
{
    const char* name;
    std::vector<Listing> listings;
};

std::vector<juce::String> locationsOf (const std::vector<BoardDevice>& boards)
{
    std::vector<juce::String> locations;
    for (const auto& b : boards)
        locations.push_back (b.location);
    return locations;
}

const MonitorCase monitorCases[] = {
    { "BoardAppears", { { list ({}), {}, {} }, { list ({ board ("usb-1") }), { "usb-1" }, {}, false, "TyCmd::New device Tag: 1-Teensy. Location: usb-1." } } },
    { "BoardsDisappearInLocationOrder", { { list ({ board ("usb-2"), board ("usb-1") }), { "usb-2", "usb-1" }, {} },
                                          { list ({}), {}, { "usb-1", "usb-2" }, false, "TyCmd::Device gone Tag: 1-Teensy. Location: usb-1." } } },
    { "RepeatedBoardReportedOnce", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { list ({ board ("usb-1") }), {}, {} } } },
    { "OtherModelsIgnored", { { list ({ board ("usb-4", "Serial", "Teensy 4.0"), board ("usb-5", "Serial", "Teensy LC") }), {}, {}, false, "TyCmd::Device List:[" } } },
    { "ModelInCapitals", { { list ({ board ("usb-1", "Serial", "TEENSY 3.2"), board ("usb-2", "Serial", "teensy 3.1") }), { "usb-1", "usb-2" }, {} } } },
    { "SerialToHalfKayIsAddedAgain", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} } } },
    { "HalfKayToSerialIsNotReported", { { list ({ board ("usb-1", "HalfKay") }), { "usb-1" }, {} }, { list ({ board ("usb-1") }), {}, {} } } },
    { "LocationsDifferingInCaseAreTwoBoards", { { list ({ board ("usb-a"), board ("USB-A") }), { "usb-a", "USB-A" }, {} }, { list ({ board ("usb-a") }), {}, { "USB-A" } } } },
    { "EmptyOutputRemovesAll", { { list ({ board ("usb-1"), board ("usb-2") }), { "usb-1", "usb-2" }, {} }, { "", {}, { "usb-1", "usb-2" } } } },
    { "EmptyArrayRemovesAll", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { "[]", {}, { "usb-1" } } } },
    { "BracketedWarningFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} },
                                           { "[warning] hub is slow\n" + list ({}), {}, {}, true, "TyCmd::JSON Parse failed. " },
                                           { list ({ board ("usb-1") }), {}, {} } } },
    { "InvalidJsonFailsTheListing", { { list ({ board ("usb-1") }), { "usb-1" }, {} }, { "[{\"tag\": ", {}, {}, true, "TyCmd:: Full process output :[{\"tag\": ." } } },
    { "OutputWithoutJsonFailsTheListing", { { "no boards here", {}, {}, true, "TyCmd:: No Json in output :no boards here." } } },
    { "NonObjectElementsArePassedOver", { { "[1, \"x\", " + board ("usb-1") + "]", { "usb-1" }, {} } } },
    { "ForgottenBoardIsNewAgain", { { list ({ board ("usb-1"), board ("usb-2") }), { "usb-1", "usb-2" }, {} },
                                    { list ({ board ("usb-1"), board ("usb-2") }), {}, {}, false, {}, "usb-9" },
                                    { list ({ board ("usb-1"), board ("usb-2") }), { "usb-2" }, {}, false, "TyCmd::New device Tag: 1-Teensy. Location: usb-2.", "usb-2" } } },
};

class MonitorPass : public testing::TestWithParam<MonitorCase>
{
protected:
    FakeTool tool;
    Runner runner;
    std::vector<std::pair<std::vector<BoardDevice>, std::vector<BoardDevice>>> reports;

    void SetUp() override
    {
        runner.setExecutable (tool.getFile().getFullPathName());
        runner.setDevicesChangedCallback ([this] (auto& added, auto& removed) { reports.emplace_back (added, removed); });
    }

    // The reports are posted to the message thread before the pass returns.
    void deliverReports()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
};

} // namespace

TEST_P (MonitorPass, ReportsTheChangesOfEachListing)
{
    int step = 0;

    for (const auto& listing : GetParam().listings)
    {
        SCOPED_TRACE ("listing " + std::to_string (++step));

        if (listing.forgetBefore.isNotEmpty())
            runner.forgetDevice (listing.forgetBefore);

        tool.setOutput (listing.output);
        const auto before = runner.getKnownBoards();
        const tulo::test::LogWatcher log;
        reports.clear();

        runner.updateDevices();
        deliverReports();

        if (listing.fails)
        {
            EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
            EXPECT_EQ (runner.getKnownBoards().size(), before.size());
        }

        if (listing.logged.isNotEmpty())
        {
            EXPECT_TRUE (log.getText().contains (listing.logged)) << log.getText();
        }

        if (listing.added.empty() && listing.removed.empty())
        {
            EXPECT_TRUE (reports.empty());
            continue;
        }

        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (locationsOf (reports[0].first), listing.added);
        EXPECT_EQ (locationsOf (reports[0].second), listing.removed);
    }
}

INSTANTIATE_TEST_SUITE_P (Listings, MonitorPass, testing::ValuesIn (monitorCases),
                          [] (const testing::TestParamInfo<MonitorCase>& test) { return std::string (test.param.name); });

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

    for (const auto& output : { list ({}), list ({ board ("usb-1") }), list ({ board ("usb-2") }), list ({}), list ({}) })
    {
        tool.setOutput (output);
        runner.updateDevices();
    }

    // 0 (no line), 1, 1 again, 0, 0 again
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Device List:"), 2);
}

TEST (MonitorPassDetails, ToolThatDoesNotStartFailsTheListing)
{
    Runner runner;
    runner.setExecutable ("/nonexistent/tycmd");
    const tulo::test::LogWatcher log;

    const auto result = runner.listDevices();
    runner.updateDevices();

    EXPECT_FALSE (result.finished);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Couldn't start process"), 2);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
}

TEST (MonitorPassDetails, ListingThatRunsTooLongFailsAndEndsTheTool)
{
    FakeTool tool;
    tool.makeHang();
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    runner.setListingTimeout (200);
    const tulo::test::LogWatcher log;

    EXPECT_FALSE (runner.listDevices().finished);
    EXPECT_TRUE (log.getText().contains ("TyCmd::Listing did not end within 200 ms"));
    EXPECT_FALSE (tool.hasLiveProcessesInItsGroup());
}

TEST (MonitorPassDetails, WindowsDevicePathsGetTheirMissingBackslash)
{
    FakeTool tool;
    Runner runner;
    runner.setExecutable (tool.getFile().getFullPathName());
    tool.setOutput (R"([{"tag": "t", "location": "l", "model": "Teensy 3.2", "serial": 7,
                        "interfaces": [["Serial", "\\.COM3"], ["Serial", "\\\\.\\COM4"], ["Serial", "COM5"], ["HalfKay"]]}])");

    const auto result = runner.listDevices();

    ASSERT_TRUE (result.finished);
    ASSERT_EQ (result.devices.size(), 1u);
    const auto& b = result.devices[0];
    EXPECT_EQ (b.serial, "7");
    EXPECT_EQ (b.description, "");
    ASSERT_EQ (b.interfaces.size(), 4u);
    EXPECT_EQ (b.interfaces[0].second, "\\\\.\\COM3");
    EXPECT_EQ (b.interfaces[1].second, "\\\\.\\COM4");
    EXPECT_EQ (b.interfaces[2].second, "COM5");
    EXPECT_EQ (b.interfaces[3], BoardDevice::Interface ("HalfKay", ""));
}
