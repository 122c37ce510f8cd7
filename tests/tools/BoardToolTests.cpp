#include "FakeSysfs.h"
#include "SimulatedRack.h"
#include "TestFolder.h"

#include "firmware/ToolProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{
/** Reads the tool's output (decoded with a check) until it holds the text, ends, or the bound
    has passed.
*/
juce::String readUntil (tulo::ToolProcess& tool, const juce::String& text, int boundMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    juce::String output;

    for (bool closed = false; ! closed && ! output.contains (text) && juce::Time::getMillisecondCounter() < deadline;)
    {
        juce::String part;
        closed = tool.readAllOutput (part, 50);
        output += part;
    }

    return output;
}

/** Runs the stand-in (or a shell that runs it) to its end; its output. */
juce::String run (const juce::StringArray& arguments)
{
    tulo::ToolProcess tool;

    if (! tool.start (arguments))
    {
        ADD_FAILURE() << tool.getStartError();
        return {};
    }

    juce::String output;
    EXPECT_TRUE (tool.readAllOutput (output, 10000)) << output;
    EXPECT_TRUE (tool.waitForProcessToFinish (5000));
    return output;
}

/** The stand-in image of a snare of firmware 5: its marker in two records. */
const std::string snareImage = ":1000000054554C4F2D4649524D5741524520747915\r\n"
                               ":1000100070653D534E206669726D776172653D353E\r\n"
                               ":00000001FF\r\n";

/** The stand-in's listing, which must be one JSON array. */
juce::Array<juce::var> listBoards()
{
    const auto output = run ({ TULO_TYCMD_PATH, "list", "--verbose", "--output", "json" });
    juce::var listing;

    EXPECT_TRUE (juce::JSON::parse (output, listing).wasOk()) << output;
    EXPECT_TRUE (listing.isArray()) << output;
    return listing.isArray() ? *listing.getArray() : juce::Array<juce::var>();
}
} // namespace

TEST (BoardTool, TakesArgumentsAndEnvironmentThatAreNoUtf8)
{
    // The shell passes the bytes as they are; \300\200 is an overlong NUL.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "exec \"$0\" upload -B x \"$(printf 'a\\300\\200bbbbbbbbbbbbbbbbbbbbbbbbbb.hex')\"", "cannot open the file" },
        { "RACK_DIR=\"$(printf '/nowhere/a\\300\\200bbbbbbbbbbbbbbbbbbbbbbbbbb')\" exec \"$0\" list --verbose --output json", "[]" },
    };

    for (const auto& [script, expected] : cases)
    {
        const auto output = run ({ "/bin/sh", "-c", script, TULO_TYCMD_PATH });
        EXPECT_TRUE (output.contains (expected)) << output;
        EXPECT_FALSE (output.contains ("Sanitizer")) << output;
    }
}

// Sysfs texts are the device's bytes, not text: each byte that is no part of UTF-8 is listed
// as the one character of its value.
TEST (BoardTool, ListsASerialNumberThatIsNoUtf8)
{
    FakeSysfs sysfs;
    sysfs.addDevice ("1-2", "16c0", "0478", "0275", {});
    ASSERT_TRUE (sysfs.getDevice ("1-2").getChildFile ("serial").replaceWithData ("\xff\xfe" "12\n", 5));

    const auto boards = listBoards();
    const auto serial = juce::String::charToString (0xff) + juce::String::charToString (0xfe) + "12";

    ASSERT_EQ (boards.size(), 1);
    EXPECT_EQ (boards[0]["serial"].toString(), serial);
    EXPECT_EQ (boards[0]["tag"].toString(), serial + "-Teensy");
    EXPECT_EQ (boards[0]["model"].toString(), "Teensy 3.2");
}

// A simulator ended by SIGKILL leaves its board file behind, naming a pseudo-terminal that the
// kernel soon gives to another module: here the live simulator's own.
TEST (BoardTool, ListsOnlyBoardsWhoseSimulatorRuns)
{
    SimulatedRack rack;
    auto& live = rack.plugIn ("1001");
    ASSERT_TRUE (live.waitForSerialPath().isNotEmpty());

    enum class Simulator { none, reaped, zombie };

    struct Case
    {
        const char* name;
        Simulator simulator;
        const char* listed;
    };

    const Case cases[] = {
        { "written by hand, without a process", Simulator::none, "1001-Teensy 2002-Teensy" },
        { "ended and reaped", Simulator::reaped, "1001-Teensy" },
        { "ended, not yet reaped by its parent", Simulator::zombie, "1001-Teensy" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto board = live.readBoard();
        board.getDynamicObject()->setProperty ("tag", "2002-Teensy");
        pid_t pid = 0;

        if (c.simulator == Simulator::none)
        {
            board["module"].getDynamicObject()->removeProperty ("pid");
        }
        else
        {
            char program[] = "/bin/true";
            char* const argv[] = { program, nullptr };
            siginfo_t ended {};
            ASSERT_EQ (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ), 0);
            ASSERT_EQ (::waitid (P_PID, (id_t) pid, &ended, WEXITED | (c.simulator == Simulator::zombie ? WNOWAIT : 0)), 0);
            board["module"].getDynamicObject()->setProperty ("pid", (int) pid);
        }

        SimulatedRack::writeBoardFile (rack.getFolder(), "2002-Teensy", board);
        juce::StringArray tags;

        for (const auto& listed : listBoards())
            tags.add (listed["tag"].toString());

        if (c.simulator == Simulator::zombie)
            ::waitpid (pid, nullptr, 0);

        EXPECT_EQ (tags.joinIntoString (" "), c.listed);
    }
}

// An upload that waits for the user to press the board's button, who presses it in time.
TEST (BoardTool, UploadGoesOnOnceTheButtonIsPressed)
{
    SimulatedRack rack;
    tulo::test::ScopedEnvironment waitBound { "TYCMD_TIMEOUT_MS", "5000" };
    auto& sim = rack.plugIn ("1001", { "--upload", "press button manually" });
    ASSERT_TRUE (sim.waitForSerialPath().isNotEmpty());
    const TestFolder folder;
    const auto image = folder.write ("SN_5.hex", snareImage);

    tulo::ToolProcess tool;
    ASSERT_TRUE (tool.start ({ TULO_TYCMD_PATH, "upload", "-B", sim.getTag(), image.getFullPathName() }));
    const auto asked = readUntil (tool, "press button manually");
    ASSERT_TRUE (asked.contains ("Reboot didn't work, press button manually")) << asked;
    EXPECT_TRUE (tool.isRunning());

    sim.signal (SIGUSR1);
    juce::String output;

    EXPECT_TRUE (tool.readAllOutput (output, 10000));
    EXPECT_TRUE (output.contains ("Sending reset command")) << output;
    EXPECT_TRUE (tool.waitForProcessToFinish (5000));
    EXPECT_EQ (tool.getExitFailure(), "");

    const auto board = sim.waitForBoard ([] (const juce::var& b) { return SimulatedModule::serialInterface (b)[1] != ""; });
    EXPECT_EQ (board["module"]["type"].toString(), "snare");
    EXPECT_EQ ((int) board["module"]["firmware"], 5);
}
