// The board monitor lists the boards four times a second for the whole run: what one listing
// costs (the tool's CPU included), and what the running monitor costs when nothing changes.

#include "firmware/DeviceListRunner.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

namespace
{

double cpuSeconds (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
         + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) / 1.0e6;
}

// A rack of six simulated boards, as the module simulator writes them.
juce::File makeRack()
{
    const auto rack = juce::File::createTempFile ("bench-rack");
    rack.createDirectory();

    for (int i = 1; i <= 6; ++i)
    {
        const auto tag = juce::String (1000 + i) + "-Teensy";
        rack.getChildFile (tag + ".json").replaceWithText (
            "{\"tag\": \"" + tag + "\", \"location\": \"usb-sim-" + juce::String (1000 + i) + "\", \"model\": \"Teensy 3.2\","
            " \"description\": \"USB Serial\", \"serial\": \"" + juce::String (1000 + i) + "\","
            " \"capabilities\": [\"unique\", \"run\", \"rtc\", \"reboot\", \"serial\"],"
            " \"interfaces\": [[\"Serial\", \"/dev/pts/" + juce::String (10 + i) + "\"]],"
            " \"module\": {\"type\": \"kick\", \"firmware\": 7, \"version\": 4, \"sd\": true, \"pid\": 1}}");
    }

    setenv ("RACK_DIR", rack.getFullPathName().toRawUTF8(), 1);
    return rack;
}

void oneListingOfSixBoards (benchmark::State& state)
{
    const auto rack = makeRack();
    tulo::TyCmd::DeviceListRunner runner;
    runner.setExecutable (TULO_TYCMD_PATH);
    const auto toolCpuBefore = cpuSeconds (RUSAGE_CHILDREN);

    for (auto _ : state)
    {
        const auto result = runner.listDevices();

        if (! result.finished || result.devices.size() != 6)
            state.SkipWithError ("the listing failed");
    }

    state.counters["tool_cpu_ms"] = benchmark::Counter ((cpuSeconds (RUSAGE_CHILDREN) - toolCpuBefore) * 1000.0,
                                                        benchmark::Counter::kAvgIterations);
    rack.deleteRecursively();
}

void monitorWithNoChange (benchmark::State& state)
{
    const auto rack = makeRack();
    tulo::TyCmd tycmd { juce::File (TULO_TYCMD_PATH) };
    tycmd.startDeviceMonitor();
    juce::Thread::sleep (500); // past the first listing, which finds the boards

    const auto selfBefore = cpuSeconds (RUSAGE_SELF);
    const auto toolBefore = cpuSeconds (RUSAGE_CHILDREN);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (auto _ : state)
        juce::Thread::sleep (1000);

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    tycmd.stopDeviceMonitor();

    state.counters["program_cpu_percent"] = (cpuSeconds (RUSAGE_SELF) - selfBefore) / seconds * 100.0;
    state.counters["with_tool_cpu_percent"] = (cpuSeconds (RUSAGE_SELF) - selfBefore + cpuSeconds (RUSAGE_CHILDREN) - toolBefore) / seconds * 100.0;
    rack.deleteRecursively();
}

} // namespace

BENCHMARK (oneListingOfSixBoards)->Unit (benchmark::kMillisecond);
BENCHMARK (monitorWithNoChange)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
