#include "FakeSysfs.h"
#include "FakedClock.h"
#include "ScopedEnvironment.h"
#include "SimulatedRack.h"
#include "TestFolder.h"

#include "firmware/ToolProcess.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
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

/** The tags of the stand-in's listing, in order. */
juce::String listedTags()
{
    juce::StringArray tags;

    for (const auto& listed : listBoards())
        tags.add (listed["tag"].toString());

    return tags.joinIntoString (" ");
}

/** A program that is no simulator, running until it goes. */
struct OtherProgram
{
    OtherProgram()
    {
        char program[] = "/bin/sleep";
        char seconds[] = "60";
        char* const argv[] = { program, seconds, nullptr };

        if (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ) != 0)
            pid = 0;
    }

    ~OtherProgram()
    {
        if (pid > 0 && ::kill (pid, SIGKILL) == 0)
            ::waitpid (pid, nullptr, 0);
    }

    pid_t pid = 0;

    JUCE_DECLARE_NON_COPYABLE (OtherProgram)
};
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
    sysfs.addDevice ("1-2", "16c0", "0483", "0275", {});
    ASSERT_TRUE (sysfs.getDevice ("1-2").getChildFile ("serial").replaceWithData ("\xff\xfe" "12\n", 5));

    const auto boards = listBoards();
    const auto serial = juce::String::charToString (0xff) + juce::String::charToString (0xfe) + "12";

    ASSERT_EQ (boards.size(), 1);
    EXPECT_EQ (boards[0]["serial"].toString(), serial);
    EXPECT_EQ (boards[0]["tag"].toString(), serial + "-Teensy");
    EXPECT_EQ (boards[0]["model"].toString(), "Teensy 3.2");
}

// A simulator ended by SIGKILL leaves its board file behind, naming a pseudo-terminal that the
// kernel soon gives to another module (here the live simulator's own), and a process id that
// the kernel gives to another program once ids wrap.
TEST (BoardTool, ListsOnlyBoardsWhoseSimulatorRuns)
{
    SimulatedRack rack;
    auto& live = rack.plugIn ("1001");
    ASSERT_TRUE (live.waitForSerialPath().isNotEmpty());

    // The simulator started by a name that is not its own, with blanks and parentheses in it.
    const TestFolder folder;
    const auto link = folder.getFolder().getChildFile ("sim) Z 1 (x");
    ASSERT_TRUE (SimulatedModule::getExecutable().createSymbolicLink (link, false));

    enum class Process { none, reaped, zombie, otherProgram, simulator, laterSimulator, renamedSimulator };

    struct Case
    {
        const char* name;
        Process process;
        juce::String listed;
    };

    const Case cases[] = {
        { "written by hand, without a process", Process::none, "1001-Teensy 2002-Teensy" },
        { "ended and reaped", Process::reaped, "1001-Teensy" },
        { "ended, not yet reaped by its parent", Process::zombie, "1001-Teensy" },
        { "its id taken by a program that is no simulator", Process::otherProgram, "1001-Teensy" },
        { "its simulator runs", Process::simulator, "1001-Teensy 2002-Teensy" },
        { "its id taken by a simulator started after it was written", Process::laterSimulator, "1001-Teensy" },
        { "its simulator runs under another name", Process::renamedSimulator, "1001-Teensy 2002-Teensy" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto board = live.readBoard();
        board.getDynamicObject()->setProperty ("tag", "2002-Teensy");
        auto* module = board["module"].getDynamicObject();
        const auto file = rack.getFolder().getChildFile ("2002-Teensy.json");
        pid_t ended = 0;
        std::optional<OtherProgram> other;
        SimulatedModule* renamed = nullptr;

        switch (c.process)
        {
            case Process::none:
                module->removeProperty ("pid");
                break;

            case Process::reaped:
            case Process::zombie:
            {
                char program[] = "/bin/true";
                char* const argv[] = { program, nullptr };
                siginfo_t info {};
                ASSERT_EQ (::posix_spawn (&ended, program, nullptr, nullptr, argv, environ), 0);
                ASSERT_EQ (::waitid (P_PID, (id_t) ended, &info, WEXITED | (c.process == Process::zombie ? WNOWAIT : 0)), 0);
                module->setProperty ("pid", (int) ended);
                break;
            }

            case Process::otherProgram:
                other.emplace();
                ASSERT_GT (other->pid, 0);
                module->setProperty ("pid", (int) other->pid);
                break;

            case Process::simulator:
            case Process::laterSimulator:
                break; // the live simulator's id

            case Process::renamedSimulator:
                file.deleteFile(); // it would name a live simulator of that tag
                renamed = &rack.plugIn ("2002", {}, link);
                ASSERT_TRUE (renamed->waitForSerialPath().isNotEmpty());
                break;
        }

        if (renamed == nullptr)
            SimulatedRack::writeBoardFile (rack.getFolder(), "2002-Teensy", board);

        if (c.process == Process::laterSimulator)
        {
            ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        }

        const auto tags = listedTags();

        if (c.process == Process::zombie)
            ::waitpid (ended, nullptr, 0);

        if (renamed != nullptr)
            renamed->unplug();

        EXPECT_EQ (tags, c.listed);
    }
}

// The program's own tests run it, and with it the tool, on a clock that libfaketime shifts, and
// that shows file times shifted alike: a live simulator's board is still listed, and a board
// written before the simulator under its id started still is not.
TEST (BoardTool, TellsWhoseBoardAFileIsOnAShiftedClock)
{
   #if defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfaketime's clock and ThreadSanitizer's interceptors do not mix";
   #endif
    SimulatedRack rack;
    auto& live = rack.plugIn ("1001");
    ASSERT_TRUE (live.waitForSerialPath().isNotEmpty());

    auto older = live.readBoard();
    older.getDynamicObject()->setProperty ("tag", "2002-Teensy");
    SimulatedRack::writeBoardFile (rack.getFolder(), "2002-Teensy", older);
    ASSERT_TRUE (rack.getFolder().getChildFile ("2002-Teensy.json").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

    const tulo::test::FakedClock clock { "@2022-06-01 12:00:00" };
    ASSERT_TRUE (clock.isReady()) << "libfaketime is not installed";

    for (const auto* shift : { "@2022-06-01 12:00:00", "+400d" })
    {
        SCOPED_TRACE (shift);
        clock.setTime (shift);
        EXPECT_EQ (listedTags(), juce::String ("1001-Teensy"));
    }

    // No run of the tool left its clock behind in /dev/shm.
    EXPECT_EQ (clock.strayObjects().joinIntoString (" "), "");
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
