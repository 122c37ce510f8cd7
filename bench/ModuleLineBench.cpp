// How quickly the program hears its modules: from a reply's LF leaving the module to the
// connection's onResponse, and from HardwareModule::connect to the module's own change to the
// connected state with a prompt module, both for the first module (whose connect starts the
// shared line poll) and for one plugged in while five others keep the poll running. A reply
// waits for the next pass of the shared 20 ms line poll; a poll that has just started makes its
// first pass early (JUCE's timer thread counts the time since it last woke against a new
// timer's first period), so the first module is often heard sooner than one that joins. Each
// clock stops in the callback that hears the event, not when the bench's message loop next looks.

#include "connection/HardwareModule.h"
#include "connection/SerialConnection.h"

#include "PseudoTerminal.h"
#include "ShortRun.h"
#include "SimulatedRack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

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

        if (! tulo::test::pumpUntil ([&] { return answered; }, 1000))
        {
            state.SkipWithError ("no reply reached onResponse within 1000 ms");
            break;
        }

        const auto elapsed = heard - sent;
        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        samples.push_back (milliseconds (elapsed));
    }

    reportPercentiles (state, samples);
}

// Arg: how many other modules stay connected meanwhile (0: this module's connect starts the
// poll; otherwise it joins a poll that is already running, at a random point of its period).
void connectToHandshakeComplete (benchmark::State& state)
{
    const auto others = (int) state.range (0);
    SimulatedRack rack;
    std::vector<std::unique_ptr<tulo::HardwareModule>> connected;

    for (int i = 0; i < others; ++i)
    {
        auto& simulator = rack.plugIn (juce::String (2001 + i));
        simulator.waitForSerialPath();
        const auto board = simulator.getBoard();
        auto& module = *connected.emplace_back (std::make_unique<tulo::HardwareModule> (juce::ValueTree (board.location), nullptr, board));
        module.connect();

        if (! tulo::test::pumpUntil ([&] { return module.isConnected(); }, 4000))
        {
            state.SkipWithError ("another module's handshake did not complete");
            return;
        }
    }

    auto& simulator = rack.plugIn ("1001");
    simulator.waitForSerialPath();
    const auto board = simulator.getBoard();

    std::mt19937 random (42);
    std::uniform_int_distribution<int> phase (0, 19);
    std::vector<double> samples;

    for (auto _ : state)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (phase (random));

        tulo::HardwareModule module (juce::ValueTree (board.location), nullptr, board);
        Clock::time_point completed;
        bool done = false;

        const auto states = module.getConnectionStateObservable().subscribe ([&] (tulo::ConnectionState s)
        {
            if (s == tulo::ConnectionState::connected && ! done)
            {
                completed = Clock::now();
                done = true;
            }
        });

        const auto start = Clock::now();
        module.connect();
        tulo::test::pumpUntil ([&] { return done; }, 4000);
        states.unsubscribe();

        if (! done)
        {
            state.SkipWithError ("the handshake did not complete");
            break;
        }

        const auto elapsed = completed - start;
        state.SetIterationTime (std::chrono::duration<double> (elapsed).count());
        samples.push_back (milliseconds (elapsed));
    }

    reportPercentiles (state, samples);
}
} // namespace

BENCHMARK (replyToOnResponse)->Unit (benchmark::kMillisecond)->Iterations (tulo::bench::countOf (400))->UseManualTime();
BENCHMARK (connectToHandshakeComplete)->ArgName ("others")->Arg (0)->Arg (5)->Unit (benchmark::kMillisecond)->Iterations (tulo::bench::countOf (100))->UseManualTime();
