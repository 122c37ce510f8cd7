// A full bank, sixteen presets of 66 parameters, to a module whose line runs at 19200 baud,
// against what the line itself allows: every byte sent takes 10 bits, and each slot waits for
// one 20 ms line poll before its reply is heard.

#include "presets/BankLoader.h"
#include "presets/ModelDefinitions.h"

#include "PseudoTerminal.h"
#include "SimulatedRack.h"
#include "TestFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int presets = 16;
constexpr int parameters = 66;   // kick, parameter version 4
constexpr double baud = 19200.0;
constexpr double pollSeconds = 0.020;

void sixteenPresetsAt19200Baud (benchmark::State& state)
{
    TestFolder folder;
    double bytesPerBank = 0;

    for (int p = 0; p < presets; ++p)
    {
        juce::String text ("4\r\nkick\r\n");

        for (int i = 0; i < parameters; ++i)
        {
            const auto value = (float) (p * 100 + i) + 0.25f;
            text << i << " = " << value << "\r\n";
            bytesPerBank += (double) ("@100 " + juce::String (i) + ":" + tulo::HardwareModule::formatParameterValue (value)).length() + 1;
        }

        bytesPerBank += (double) ("!save " + juce::String (p)).length() + 1;
        folder.write (juce::String (p).paddedLeft ('0', 2) + ".tlo", text.toStdString());
    }

    SimulatedRack rack;
    auto& simulator = rack.plugIn ("1001", { "--baud", "19200" });
    simulator.waitForSerialPath();

    tulo::HardwareModule module (juce::ValueTree ("usb-sim-1001"), nullptr, simulator.getBoard());
    module.connect();

    if (! tulo::test::pumpUntil ([&] { return module.isConnected(); }, 4000))
    {
        state.SkipWithError ("the handshake did not complete");
        return;
    }

    tulo::BankLoader loader (tulo::getModelDefinitionsFolder());
    const auto bound = bytesPerBank * 10.0 / baud + presets * pollSeconds;

    for (auto _ : state)
    {
        bool completed = false;
        const auto start = Clock::now();

        loader.load (folder.getFolder().getFullPathName(), module)
            .subscribe ([] (const tulo::BankLoader::Progress&) {}, {}, [&] { completed = true; });

        tulo::test::pumpUntil ([&] { return completed; }, 60000);
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();

        if (! completed)
        {
            state.SkipWithError ("the bank did not complete");
            return;
        }

        state.SetIterationTime (seconds);
        state.counters["bound_s"] = bound;
        state.counters["over_bound_pct"] = (seconds / bound - 1.0) * 100.0;
    }

    state.counters["bytes"] = bytesPerBank;
}
} // namespace

BENCHMARK (sixteenPresetsAt19200Baud)->Unit (benchmark::kMillisecond)->Iterations (3)->UseManualTime();
