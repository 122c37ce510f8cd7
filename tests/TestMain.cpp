#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

// Every test process gets a HOME of its own, so that the log file, the data folder and the
// known-devices file land in a fresh temporary folder and never in the user's.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    char pattern[] = "/tmp/tulo-test-home-XXXXXX";
    const char* home = mkdtemp (pattern);

    if (home == nullptr)
        return 2;

    setenv ("HOME", home, 1);

    // And a runtime folder of its own: what every instance of the program shares there (which
    // board is being flashed) is shared only by the programs that one test starts.
    const auto runtime = std::string (home) + "/run";

    if (mkdir (runtime.c_str(), 0700) != 0)
        return 2;

    setenv ("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // And a folder of its own for the locks on boards that every program on the machine
    // shares: test runs side by side simulate boards with the same serials. (The tests of that
    // sharing unset it, and give their boards serials of their own.)
    const auto locks = std::string (home) + "/lock";

    if (mkdir (locks.c_str(), 0700) != 0)
        return 2;

    setenv ("TULO_LOCK_DIR", locks.c_str(), 1);

    // Components are tested headless: drawn into images, with no X server. Without a DISPLAY,
    // JUCE would try ":0", which may be a desktop or the private server of another test run
    // that can vanish under it. The tests that open real windows start their own server.
    setenv ("DISPLAY", ":65535", 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
