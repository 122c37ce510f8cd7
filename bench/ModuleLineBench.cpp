// How quickly the program hears its modules: from a reply's LF leaving the module to the
// connection's onResponse, and from HardwareModule::connect to a completed handshake with a
// prompt module. The shared 20 ms line poll sets the floor for both.

#include "connection/HardwareModule.h"
#include "connection/SerialConnection.h"

#include "PseudoTerminal.h"
#include "SimulatedRack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
using Clock = std::chrono::steady_clock;

double milliseconds (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }

void reportPercentiles (benchmark::State& state, std::vector<double> samples)
{
    if (samples.empty())
        return;

    std::sort (samples.begin(), samples.end());
    auto at = [&samples] (double q) { return samples[std::min (samples.size() - 1, (size_t) (q * (double) samples.size()))]; };

    state.counters["p50_ms"] = at (0.50);
    state.counters["p99_ms"] = at (0.99);
    state.counters["max_ms"] = samples.back();
}

// The bench plays the module on a pseudo-terminal, so it knows the moment each LF leaves.
void replyToOnResponse (benchmark::State& state)
{
    tulo::test::PseudoTerminal module;
    tulo::SerialConnection connection;
    Clock::time_point heard;
    bool answered = false;

    connection.onResponse = [&] (const juce::String&, const juce::String&)
    {
        heard = Clock::now();
        answered = true;
    };

    if (! connection.connect (module.getSlavePath()))
    {
        state.SkipWithError ("the pseudo-terminal did not open");
        return;
    }

    std::mt19937 random (42);
    std::uniform_int_distribution<int> phase (0, 19);
    std::vector<double> samples;

    for (auto _ : state)
    {
        // Meet the poll at a different point of its period each time.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (phase (random));

        answered = false;
        const auto sent = Clock::now();
        module.sendLine ("!eeprom 2:7");
        tulo::test::pumpUntil ([&] { return answered; }, 1000);

        const auto elapsed = heard - sent;
        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        samples.push_back (milliseconds (elapsed));
    }

    reportPercentiles (state, samples);
}

void connectToHandshakeComplete (benchmark::State& state)
{
    SimulatedRack rack;
    auto& simulator = rack.plugIn ("1001");
    simulator.waitForSerialPath();
    const auto board = simulator.getBoard();

    std::vector<double> samples;

    for (auto _ : state)
    {
        tulo::HardwareModule module (juce::ValueTree ("usb-sim-1001"), nullptr, board);

        const auto start = Clock::now();
        module.connect();
        tulo::test::pumpUntil ([&] { return module.isConnected(); }, 4000);
        const auto elapsed = Clock::now() - start;

        if (! module.isConnected())
        {
            state.SkipWithError ("the handshake did not complete");
            return;
        }

        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        samples.push_back (milliseconds (elapsed));
    }

    reportPercentiles (state, samples);
}
} // namespace

BENCHMARK (replyToOnResponse)->Unit (benchmark::kMillisecond)->Iterations (400)->UseManualTime();
BENCHMARK (connectToHandshakeComplete)->Unit (benchmark::kMillisecond)->Iterations (100)->UseManualTime();
