// A full bank, sixteen presets of 66 parameters, into a simulated module, timed from the load
// to the completion that the last "quadState" reply brings.
// - On a line paced at 19200 baud, against what the line itself allows: every byte that the
//   module receives takes 10 bits, so the bank can go no faster than its bytes / 1920 B/s.
// - On an unpaced line, where the line costs next to nothing and what is left is the program's
//   own wait between a reply's arrival and the next preset.
// The plain reader sends the same lines over the same kind of line and blocks on each reply:
// the floor that the module and its line set, without the program.

#include "presets/BankLoader.h"
#include "presets/ModelDefinitions.h"

#include "PseudoTerminal.h"
#include "ShortRun.h"
#include "SimulatedRack.h"
#include "SlaveLine.h"
#include "TestFolder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Two in the short form: the second is still sent on the reply to the first.
const int presets = tulo::bench::isShortRun() ? 2 : 16;
constexpr int parameters = 66;   // kick, parameter version 4

// The folder of preset files, and the lines that loading it sends, preset by preset.
struct Bank
{
    Bank()
    {
        for (int p = 0; p < presets; ++p)
        {
            juce::String text ("4\r\nkick\r\n");
            auto& sent = lines.emplace_back();

            for (int i = 0; i < parameters; ++i)
            {
                const auto value = (float) (p * 100 + i) + 0.25f;
                text << i << " = " << value << "\r\n";
                sent.push_back (("@100 " + juce::String (i) + ":" + tulo::HardwareModule::formatParameterValue (value)).toStdString());
            }

            sent.push_back ("!save " + std::to_string (p));
            folder.write (juce::String (p).paddedLeft ('0', 2) + ".tlo", text.toStdString());
        }
    }

    TestFolder folder;
    std::vector<std::vector<std::string>> lines;
};

SimulatedModule& plugInModule (SimulatedRack& rack, int baud)
{
    auto& simulator = rack.plugIn ("1001", { "--baud", juce::String (baud) });
    simulator.waitForSerialPath();
    return simulator;
}

// The bytes the module has received (LF included) since it had received `seen` lines; drains
// its record, so that it never stalls on a full pipe.
double bytesReceivedSince (SimulatedModule& simulator, int& seen)
{
    const auto received = simulator.getReceivedLines();
    double bytes = 0;

    for (int i = seen; i < received.size(); ++i)
        bytes += (double) received[i].getNumBytesAsUTF8() + 1;

    seen = received.size();
    return bytes;
}

void reportBank (benchmark::State& state, int baud, double seconds, double bytes)
{
    const auto banks = (double) state.iterations();

    if (banks == 0)
        return;

    state.counters["bytes"] = bytes / banks;
    state.counters["per_preset_ms"] = seconds / banks / presets * 1000.0;

    if (baud > 0)
    {
        const auto lineSeconds = bytes * 10.0 / baud;   // of all banks
        state.counters["line_bound_s"] = lineSeconds / banks;
        state.counters["line_ratio"] = seconds / lineSeconds;
    }
}

// Arg: the line rate in baud, 0 for an unpaced line.
void sixteenPresets (benchmark::State& state)
{
    const auto baud = (int) state.range (0);
    const Bank bank;
    SimulatedRack rack;
    auto& simulator = plugInModule (rack, baud);

    tulo::HardwareModule module (juce::ValueTree ("usb-sim-1001"), nullptr, simulator.getBoard());
    module.connect();

    if (! tulo::test::pumpUntil ([&] { return module.isConnected(); }, 4000))
    {
        state.SkipWithError ("the handshake did not complete");
        return;
    }

    tulo::BankLoader loader (tulo::getModelDefinitionsFolder());
    int seen = 0;
    bytesReceivedSince (simulator, seen);
    double seconds = 0, bytes = 0;

    for (auto _ : state)
    {
        bool completed = false, failed = false;
        Clock::time_point end;
        const auto start = Clock::now();

        loader.load (bank.folder.getFolder().getFullPathName(), module)
            .subscribe ([] (const tulo::BankLoader::Progress&) {},
                        [&] (std::exception_ptr) { failed = true; },
                        [&] { end = Clock::now(); completed = true; });

        tulo::test::pumpUntil ([&] { return completed || failed; }, 60000);

        if (! completed)
        {
            state.SkipWithError ("the bank did not complete");
            break;
        }

        const auto elapsed = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (elapsed);
        seconds += elapsed;
        bytes += bytesReceivedSince (simulator, seen);
    }

    reportBank (state, baud, seconds, bytes);
}

void sixteenPresetsPlainReader (benchmark::State& state)
{
    const auto baud = (int) state.range (0);
    const Bank bank;
    SimulatedRack rack;
    auto& simulator = plugInModule (rack, baud);
    SlaveLine line (simulator.waitForSerialPath().toStdString());

    if (! line.isOpen())
    {
        state.SkipWithError ("the module's line did not open");
        return;
    }

    int seen = 0;
    bytesReceivedSince (simulator, seen);
    double seconds = 0, bytes = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        bool answered = true;

        for (const auto& preset : bank.lines)
        {
            for (const auto& l : preset)
                answered = answered && line.write (l);

            const auto replies = line.readUntil ("!quadState", 10000);
            answered = answered && ! replies.empty() && replies.back().rfind ("!quadState", 0) == 0;

            if (! answered)
                break;
        }

        const auto elapsed = std::chrono::duration<double> (Clock::now() - start).count();

        if (! answered)
        {
            state.SkipWithError ("a preset was not sent or not answered");
            break;
        }

        state.SetIterationTime (elapsed);
        seconds += elapsed;
        bytes += bytesReceivedSince (simulator, seen);
    }

    reportBank (state, baud, seconds, bytes);
}
} // namespace

BENCHMARK (sixteenPresets)->ArgName ("baud")->Arg (19200)->Iterations (tulo::bench::countOf (3))->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (sixteenPresets)->ArgName ("baud")->Arg (0)->Iterations (tulo::bench::countOf (20))->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (sixteenPresetsPlainReader)->ArgName ("baud")->Arg (19200)->Iterations (tulo::bench::countOf (3))->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (sixteenPresetsPlainReader)->ArgName ("baud")->Arg (0)->Iterations (tulo::bench::countOf (20))->Unit (benchmark::kMillisecond)->UseManualTime();
