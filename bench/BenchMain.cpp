#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>

// Each benchmark run gets a HOME of its own (log, data folder) and a JUCE message manager;
// the benchmarks pump its loop where they need timers.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/tulo-bench-home-XXXXXX";

    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }

    std::error_code ignored;
    std::filesystem::remove_all (pattern, ignored);
    return 0;
}
