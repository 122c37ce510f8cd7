#include "ShortRun.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{

// Shows the runs as the chosen format does, and counts those that reported an error: the
// library itself still ends well after them.
class ErrorCountingReporter : public benchmark::BenchmarkReporter
{
public:
    explicit ErrorCountingReporter (benchmark::BenchmarkReporter& shownBy) : shown (shownBy) {}

    bool ReportContext (const Context& context) override { return shown.ReportContext (context); }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.error_occurred)
                ++errors;

        shown.ReportRuns (runs);
    }

    void Finalize() override { shown.Finalize(); }

    int getErrors() const { return errors; }

private:
    benchmark::BenchmarkReporter& shown;
    int errors = 0;
};

} // namespace

// Each benchmark run gets a HOME of its own (log, data folder) and a JUCE message manager;
// the benchmarks pump its loop where they need timers. Fails when a benchmark reported an
// error or none ran, so that the test suite's short run of every benchmark catches both.
int main (int argc, char** argv)
{
    char pattern[] = "/tmp/tulo-bench-home-XXXXXX";

    if (const char* home = mkdtemp (pattern))
        setenv ("HOME", home, 1);

    // The short form: the benchmarks without a fixed count of iterations run one too.
    std::vector<char*> arguments (argv, argv + argc);
    std::string oneIteration = "--benchmark_min_time=0";

    if (tulo::bench::isShortRun())
        arguments.insert (arguments.begin() + 1, oneIteration.data());

    auto count = (int) arguments.size();
    arguments.push_back (nullptr);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&count, arguments.data());
        ErrorCountingReporter reporter (*benchmark::CreateDefaultDisplayReporter());
        const auto ran = benchmark::RunSpecifiedBenchmarks (&reporter);
        benchmark::Shutdown();

        if (ran == 0)
        {
            std::cerr << "No benchmark ran.\n";
            result = 1;
        }
        else if (reporter.getErrors() > 0)
        {
            std::cerr << reporter.getErrors() << " of the benchmark runs reported an error.\n";
            result = 1;
        }
    }

    std::error_code ignored;
    std::filesystem::remove_all (pattern, ignored);
    return result;
}
