// Start-up reads the known-devices file before the window shows anything: what a large file
// costs, CR LF line ends included, for the table alone and for the whole start-up step with
// its log line per entry.

#include "app/AppModel.h"

#include "ShortRun.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

void writeDevicesFile (const juce::File& file, int lines)
{
    std::string text;

    for (int i = 0; i < lines; ++i)
        text += (i > 0 ? "\r\n" : "") + std::to_string (1000000 + i) + ":" + (i % 2 == 0 ? "kick" : "snare");

    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());
}

void readTable (benchmark::State& state)
{
    const auto file = juce::File::createTempFile ("devices.dat");
    writeDevicesFile (file, (int) state.range (0));

    for (auto _ : state)
    {
        tulo::DevicesFile::Devices devices;
        benchmark::DoNotOptimize (tulo::DevicesFile::read (file, devices));
    }

    state.SetItemsProcessed (state.iterations() * state.range (0));
    file.deleteFile();
}

void readAtStartUp (benchmark::State& state)
{
    const auto file = tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
    writeDevicesFile (file, (int) state.range (0));

    for (auto _ : state)
    {
        tulo::AppModel model;
        model.readDevicesFile();
        benchmark::DoNotOptimize (model.knownDevices.size());
    }

    state.SetItemsProcessed (state.iterations() * state.range (0));
    file.deleteFile();
}

} // namespace

BENCHMARK (readTable)->ArgsProduct ({ tulo::bench::valuesOf ({ 10000, 30000, 100000 }) })->Unit (benchmark::kMillisecond);
BENCHMARK (readAtStartUp)->ArgsProduct ({ tulo::bench::valuesOf ({ 10000, 100000 }) })->Unit (benchmark::kMillisecond);
