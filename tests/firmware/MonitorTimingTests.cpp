#include "FakeTool.h"
#include "LogWatcher.h"
#include "firmware/TyCmd.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The schedule is checked by its order and by margins far wider than the machine's jitter:
// a listing due at once against one due 250 ms later. The times are taken by the tool, so
// they include its start-up, which varies on a busy machine.

namespace
{

// Runs the monitor on the fake tool until it has listed count times.
juce::Array<juce::int64> startsOfListings (const FakeTool& tool, int count, juce::int64* startedAt = nullptr)
{
    tulo::TyCmd tycmd (tool.getFile());

    if (startedAt != nullptr)
        *startedAt = juce::Time::currentTimeMillis();

    tycmd.startDeviceMonitor();
    const auto listed = tool.waitForStarts (count);
    tycmd.stopDeviceMonitor();

    return listed ? tool.getStarts() : juce::Array<juce::int64>();
}

} // namespace

TEST (MonitorTiming, FirstListingAtOnceThenEvery250MsFromTheStartOfThePrevious)
{
    FakeTool tool;
    tool.setOutput ("[]");
    juce::int64 started = 0;

    const auto starts = startsOfListings (tool, 3, &started);
    ASSERT_GE (starts.size(), 3);
    EXPECT_LT (starts[0] - started, 240);

    for (int i = 1; i < starts.size(); ++i)
        EXPECT_GE (starts[i] - starts[i - 1], 200) << "listing " << i;
}

TEST (MonitorTiming, SlowListingIsFollowedAtOnce)
{
    FakeTool tool;
    tool.setOutput ("[]");
    tool.setDelaySeconds (0.4);

    const auto starts = startsOfListings (tool, 3);
    ASSERT_GE (starts.size(), 3);
    const auto ends = tool.getEnds();
    ASSERT_GE (ends.size(), 2);

    for (int i = 1; i < 3; ++i)
        EXPECT_LT (starts[i] - ends[i - 1], 200) << "listing " << i;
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
    const tulo::test::LogWatcher log;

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
