#include "FakeTool.h"
#include "LogTail.h"
#include "firmware/TyCmd.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The schedule is checked by its order and by margins far wider than the machine's jitter:
// a listing due at once against one due 250 ms later.

TEST (MonitorTiming, FirstListingAtOnceThenEvery250MsFromTheStartOfThePrevious)
{
    FakeTool tool;
    tool.setOutput ("[]");
    tulo::TyCmd tycmd (tool.getFile());

    const auto started = juce::Time::currentTimeMillis();
    tycmd.startDeviceMonitor();
    ASSERT_TRUE (tool.waitForStarts (3));
    tycmd.stopDeviceMonitor();

    const auto starts = tool.getStarts();
    EXPECT_LT (starts[0] - started, 200);

    for (int i = 1; i < starts.size(); ++i)
        EXPECT_GE (starts[i] - starts[i - 1], 240) << "listing " << i;
}

TEST (MonitorTiming, SlowListingIsFollowedAtOnce)
{
    FakeTool tool;
    tool.setOutput ("[]");
    tool.setDelaySeconds (0.4);
    tulo::TyCmd tycmd (tool.getFile());

    tycmd.startDeviceMonitor();
    ASSERT_TRUE (tool.waitForStarts (3));
    tycmd.stopDeviceMonitor();

    const auto starts = tool.getStarts();
    const auto ends = tool.getEnds();
    ASSERT_GE (ends.size(), 2);

    for (int i = 1; i < 3; ++i)
        EXPECT_LT (starts[i] - ends[i - 1], 150) << "listing " << i;
}

TEST (MonitorTiming, StopWaitsForTheListingInProgress)
{
    FakeTool tool;
    tool.setOutput ("[]");
    tool.setDelaySeconds (0.5);
    tulo::TyCmd tycmd (tool.getFile());

    tycmd.startDeviceMonitor();
    ASSERT_TRUE (tool.waitForStarts (1));
    tycmd.stopDeviceMonitor();

    EXPECT_EQ (tool.getEnds().size(), 1);
    EXPECT_FALSE (tycmd.isThreadRunning());
}

TEST (MonitorTiming, RestartedMonitorKeepsItsTableAndLogsEveryCall)
{
    FakeTool tool;
    tool.setOutput (R"([{"tag": "t", "location": "usb-1", "model": "Teensy 3.2", "interfaces": [["Serial", "/dev/ttyACM0"]]}])");
    tulo::TyCmd tycmd (tool.getFile());
    int reports = 0;
    tycmd.setDevicesChangedCallback ([&] (auto&, auto&) { ++reports; });
    const LogTail log;

    for (int run = 0; run < 2; ++run)
    {
        tycmd.startDeviceMonitor();
        tycmd.startDeviceMonitor();
        ASSERT_TRUE (tool.waitForStarts (2 * (run + 1)));
        tycmd.stopDeviceMonitor();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    tycmd.stopDeviceMonitor();

    EXPECT_EQ (reports, 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Start device monitor"), 4);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Stop device monitor"), 3);
}
