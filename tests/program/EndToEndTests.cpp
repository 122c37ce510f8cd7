// The program for real, on a simulated rack: its own X server, module simulators and the board
// tool stand-in as real processes, driven by real clicks (xdotool) and checked on screenshots
// read straight from the X server. The screenshots of a run stay in the build folder, under
// "screenshots".
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// Xlib's macros (None, KeyPress, ...) last of all.
#include "FakeSysfs.h"
#include "FakedClock.h"
#include "LocalHttpServer.h"
#include "MachineWideLocks.h"
#include "MessageBehindAReply.h"
#include "ScopedHome.h"
#include "SimulatedRack.h"
#include "TestFolder.h"
#include "XvfbSession.h"
#include "firmware/FirmwareLibrary.h"

namespace
{
/** The running program in its window, with the means to click it and look at it. */
class ProgramOnScreen
{
public:
    /** Starts the program with the test's environment, but for the variables given
        ("HOME=/tmp/other": another instance of the user's with a HOME of its own; a name
        alone, "XDG_RUNTIME_DIR": one without that variable).
    */
    explicit ProgramOnScreen (XvfbSession& xToUse, const juce::StringArray& changedVariables = {}) : x (xToUse)
    {
        // Started by hand rather than by juce::ChildProcess, which has no pid to send a signal
        // to and reports 0 for a program that a signal ended. Like one started from a desktop
        // it holds none of the test's files; its errors go to the test's own.
        char* argv[] = { const_cast<char*> (TULO_APP_PATH), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

        std::vector<std::string> variables;
        const auto nameOf = [] (const juce::String& variable) { return variable.upToFirstOccurrenceOf ("=", false, false); };

        for (auto** variable = environ; *variable != nullptr; ++variable)
            if (std::none_of (changedVariables.begin(), changedVariables.end(),
                              [&] (const juce::String& changed) { return nameOf (changed) == nameOf (*variable); }))
                variables.emplace_back (*variable);

        for (const auto& changed : changedVariables)
            if (changed.containsChar ('='))
                variables.push_back (changed.toStdString());

        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back (variable.data());
        envp.push_back (nullptr);

        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);

        if (pid > 0)
            window = x.waitForWindow ("Tulo Raza Kestrin", 20000, pid);
    }

    ~ProgramOnScreen()
    {
        if (window)
            close (20000);

        if (pid > 0 && ! waitForEnd (0))
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    /** Closes the window as a window manager does; true when the program ended within the bound. */
    bool close (int boundMs)
    {
        x.sendDeleteWindow (*window);
        window.reset();
        return waitForEnd (boundMs);
    }

    /** The window, handed to a caller that asks it to close by other means: from then on this
        only waits for the program's end.
    */
    Window handOverWindow()
    {
        const auto handed = *window;
        window.reset();
        return handed;
    }

    /** Sends the program a signal, as a logout or `kill` does; true when it ended within the bound. */
    bool signal (int number, int boundMs)
    {
        if (pid <= 0 || ::kill (pid, number) != 0)
            return false;

        window.reset();
        return waitForEnd (boundMs);
    }

    /** Once it has ended: its exit status, or 128 + the signal that ended it. */
    std::optional<int> getExitStatus() const { return exitStatus; }

    pid_t getPid() const { return pid; }

    bool isShowing() const { return window.has_value(); }

    /** A click of the left button at a point of the window's content (or of another window). */
    bool click (int px, int py, std::optional<Window> other = std::nullopt, int times = 1) const
    {
        return run ({ "xdotool", "mousemove", "--window", juce::String ((juce::int64) other.value_or (*window)), juce::String (px),
                      juce::String (py), "click", "--repeat", juce::String (times), "1" });
    }

    bool key (const juce::String& name) const { return run ({ "xdotool", "key", name }); }
    bool type (const juce::String& text) const { return run ({ "xdotool", "type", "--delay", "5", text }); }

    std::optional<Window> waitForWindow (const juce::String& title) const { return x.waitForWindow (title, 20000, pid); }
    bool waitForNoWindow (const juce::String& title) const { return x.waitForNoWindow (title, 20000, pid); }

    /** Takes a screenshot, keeps it under the name and returns it. */
    juce::Image shoot (const juce::String& name, std::optional<Window> other = std::nullopt) const
    {
        auto image = x.capture (other.value_or (*window));
        keep (name, image);
        return image;
    }

    /** Polls screenshots (bounded) until one satisfies the check; the last is kept. */
    bool waitForScreen (const juce::String& name, const std::function<bool (const juce::Image&)>& check, int boundMs = 20000,
                        std::optional<Window> other = std::nullopt) const
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

        for (;;)
        {
            const auto image = x.capture (other.value_or (*window));
            const auto satisfied = image.isValid() && check (image);

            if (satisfied || juce::Time::getMillisecondCounter() > until)
            {
                keep (name, image);
                return satisfied;
            }

            juce::Thread::sleep (100);
        }
    }

    /** As waitForScreen, once the area has also stopped changing over three shots in a row:
        the program has handled what was queued for it, the messages it posts itself included.
        (A text caret blinks: leave it out of the area.)
    */
    bool waitForSettledScreen (const juce::String& name, juce::Rectangle<int> area, const std::function<bool (const juce::Image&)>& check,
                               int boundMs = 20000, std::optional<Window> other = std::nullopt) const
    {
        juce::Image previous;
        int unchanged = 0;

        return waitForScreen (name, [&] (const juce::Image& image)
        {
            unchanged = isSameArea (previous, image, area) ? unchanged + 1 : 0;
            previous = image;
            return unchanged >= 2 && check (image);
        }, boundMs, other);
    }

    static juce::File screenshots()
    {
        return juce::File (TULO_SCREENSHOT_FOLDER);
    }

    /** Reaps the program if it ends within the bound. */
    bool waitForEnd (int boundMs)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

        while (! exitStatus)
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            else if (juce::Time::getMillisecondCounter() > until)
                return false;
            else
                juce::Thread::sleep (5);
        }

        return true;
    }

private:
    static void keep (const juce::String& name, const juce::Image& image)
    {
        if (! image.isValid())
            return;

        const auto file = screenshots().getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    static bool isSameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;

        for (int py = area.getY(); py < area.getBottom(); ++py)
            for (int px = area.getX(); px < area.getRight(); ++px)
                if (a.getPixelAt (px, py) != b.getPixelAt (px, py))
                    return false;

        return true;
    }

    static bool run (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        return process.start (command, 0) && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
    }

    XvfbSession& x;
    pid_t pid = -1;
    std::optional<int> exitStatus;
    std::optional<Window> window;
};

bool isWhite (const juce::Image& image, int px, int py)
{
    return image.getPixelAt (px, py).getBrightness() > 0.8f;
}

/** Any white pixel in the rectangle. */
bool hasWhite (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int py = area.getY(); py < area.getBottom(); ++py)
        for (int px = area.getX(); px < area.getRight(); ++px)
            if (isWhite (image, px, py))
                return true;

    return false;
}

/** The card's 1-pixel outline at x (drawn half on each side of the pixel edge). */
bool hasOutline (const juce::Image& image, int px, int py)
{
    for (int dx = -1; dx <= 1; ++dx)
        if (image.getPixelAt (px + dx, py).getBrightness() > 0.4f)
            return true;

    return false;
}

/** Where the program keeps its log and its board tool: "Tulo" in the application-data folder
    of the given HOME, or of the test's own.
*/
juce::File dataFolderOf (std::optional<juce::File> home = std::nullopt)
{
    return home ? home->getChildFile (".config/Tulo")
                : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tulo");
}

/** Waits (bounded) until the newest log file of the program (of the one with that HOME) holds the line. */
bool waitForLogLine (const juce::String& line, int boundMs = 20000, std::optional<juce::File> home = std::nullopt)
{
    const auto folder = dataFolderOf (home);
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

    for (;;)
    {
        auto logs = folder.findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log");
        std::sort (logs.begin(), logs.end(), [] (const juce::File& a, const juce::File& b)
                   { return a.getLastModificationTime() < b.getLastModificationTime(); });

        if (! logs.isEmpty() && juce::StringArray::fromLines (logs.getLast().loadFileAsString()).contains (line))
            return true;

        if (juce::Time::getMillisecondCounter() > until)
        {
            ADD_FAILURE() << "log: " << (logs.isEmpty() ? juce::String ("none") : logs.getLast().loadFileAsString().getLastCharacters (800));
            return false;
        }

        juce::Thread::sleep (50);
    }
}

/** The board tool's uploads running now (their pids): the tool written into the data folder
    of the program (of the one with that HOME).
*/
std::vector<pid_t> uploadsRunning (std::optional<juce::File> home = std::nullopt)
{
    const auto tool = dataFolderOf (home).getChildFile ("tycmd");
    std::vector<pid_t> uploads;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // Arguments separated by zero bytes; the file tells no size, so read it to its end.
        std::ifstream file (entry.getFile().getChildFile ("cmdline").getFullPathName().toStdString());
        std::vector<std::string> arguments;

        for (std::string argument; std::getline (file, argument, '\0');)
            arguments.push_back (argument);

        if (arguments.size() > 1 && arguments[0] == tool.getFullPathName().toStdString() && arguments[1] == "upload")
            uploads.push_back (entry.getFile().getFileName().getIntValue());
    }

    return uploads;
}

/** The pipes a process holds beyond its standard streams, as /proc names them ("pipe:[inode]"). */
std::set<std::string> pipesHeldBy (pid_t pid)
{
    std::set<std::string> pipes;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd", error))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), error).string();

        if (std::stoi (entry.path().filename().string()) > STDERR_FILENO && target.rfind ("pipe:", 0) == 0)
            pipes.insert (target);
    }

    return pipes;
}

bool waitForLine (SimulatedModule& module, const juce::String& line, int boundMs = 20000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

    while (! module.getReceivedLines().contains (line))
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

/** Everything in the folder, hidden files included, by name. */
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFilesAndDirectories))
        names.addIfNotAlreadyThere (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

// Where things are in the window: the first card stands at (10, 10) in the row.
constexpr int cardX = 10, cardY = 10;

/** An empty rack (RACK_DIR), a private X server and the program showing its window. */
struct EndToEnd : public testing::Test
{
    /** The program's environment differs from the test's by the variables given (see
        ProgramOnScreen).
    */
    explicit EndToEnd (const juce::StringArray& programsVariables = {})
    {
        if (x.isRunning())
            program = std::make_unique<ProgramOnScreen> (x, programsVariables);
    }

    ~EndToEnd() override
    {
        rack.unplugAll();
        program.reset();
    }

    /** Plugs a simulated module in and waits until the board tool lists it. */
    SimulatedModule& plugIn (const juce::String& serial, const juce::StringArray& options)
    {
        auto& module = rack.plugIn (serial, options);
        EXPECT_TRUE (module.waitUntilListed());
        return module;
    }

    bool isShowing() const { return program != nullptr && program->isShowing(); }

    /** Plugs in a module whose upload hangs, starts an upload from its firmware page and
        waits until the board tool hangs in it. Screenshots are named after the prefix.
    */
    void startStuckUpload (const juce::String& serial, const juce::String& shots);

    /** How the program must end during a stuck upload: within the bound, in order, with its
        board tool ended.
    */
    void expectEndedInOrder (bool endedWithinBound);

    static constexpr int endBoundMs = 10000;

    ScopedHome home;
    SimulatedRack rack;
    XvfbSession x;

    // The programs' own temporary folder: they must leave it as they found it, however they end.
    TestFolder temporary;
    tulo::test::ScopedEnvironment temporaryFolder { "TMPDIR", temporary.getFolder().getFullPathName() };

    std::unique_ptr<ProgramOnScreen> program;
};

juce::Colour colourAt (const juce::Image& image, int px, int py)
{
    return image.getPixelAt (px, py);
}

// A card's pages are told apart where the main page has no white at all: a page check that
// the main page also passes lets the next click land on the main page's buttons.

/** The options page: "Sound" of "Button Triggers Sound", beside the main page's grey "Load Bank". */
bool showsOptionsPage (const juce::Image& image)
{
    return hasWhite (image, { cardX + 145, cardY + 158, 30, 14 });
}

/** The firmware page: black between "Raza" and its menu, where the main page has its Locate
    button, and the enabled "Upload Firmware" below. */
bool showsFirmwarePage (const juce::Image& image)
{
    return colourAt (image, cardX + 100, cardY + 134).getBrightness() < 0.1f && hasWhite (image, { cardX + 40, cardY + 200, 130, 20 });
}
} // namespace

TEST_F (EndToEnd, CardsLocateOptionsHelpAndUnplugOnASimulatedRack)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;

    // No module: the large logo in the middle.
    EXPECT_TRUE (screen.waitForScreen ("01-empty", [] (const juce::Image& i) { return hasWhite (i, { 350, 140, 423, 20 }); }));

    // A module is plugged in: its card with its outline shows, and the full view once connected.
    auto* module = &plugIn ("4711", { "--type", "kick", "--firmware", "7" });
    EXPECT_TRUE (screen.waitForScreen ("02-card", [] (const juce::Image& i)
    {
        return hasOutline (i, cardX + 1, cardY + 200) && hasWhite (i, { cardX + 32, cardY + 120, 140, 28 }); // locate button
    }));

    // Locate makes the module trigger its sound.
    ASSERT_TRUE (screen.click (cardX + 100, cardY + 134));
    EXPECT_TRUE (waitForLine (*module, "!trigger"));

    // The options page shows the module's stored switch (on); unticking and ticking
    // "Button Triggers Sound" writes the option each time.
    ASSERT_TRUE (screen.click (cardX + 20, cardY + 20));
    ASSERT_TRUE (screen.waitForScreen ("03-options", showsOptionsPage));
    ASSERT_TRUE (screen.click (cardX + 8 + 14, cardY + 120 + 31 + 14));
    EXPECT_TRUE (waitForLine (*module, "!eepromW 2:0"));
    ASSERT_TRUE (screen.click (cardX + 8 + 14, cardY + 120 + 31 + 14));
    EXPECT_TRUE (waitForLine (*module, "!eepromW 2:7"));

    // Help opens on the card's options page: its line at (550, 173) of the overlay, which the
    // main page does not have; back returns to the row.
    ASSERT_TRUE (screen.click (22, 318));
    EXPECT_TRUE (screen.waitForScreen ("04-help-options", [] (const juce::Image& i)
    {
        return isWhite (i, 110 + 560, 173) && isWhite (i, 110 + 335, 32);
    }));
    ASSERT_TRUE (screen.click (110 + 22, 318)); // the overlay's own back button
    EXPECT_TRUE (screen.waitForScreen ("05-back", [] (const juce::Image& i) { return ! isWhite (i, 110 + 560, 173) && hasOutline (i, cardX + 1, cardY + 200); }));

    // Unplugged: the card goes and the large logo returns.
    rack.unplugAll();
    EXPECT_TRUE (screen.waitForScreen ("06-unplugged", [] (const juce::Image& i)
    {
        return ! hasOutline (i, cardX + 1, cardY + 200) && hasWhite (i, { 350, 140, 423, 20 });
    }));

}

TEST_F (EndToEnd, FirmwarePageUploadsTheChosenTypeAndVersion)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    auto& module = plugIn ("4712", { "--type", "kick", "--firmware", "7" });

    const auto emblem = juce::Point<int> (cardX + 90, cardY + 55);
    ASSERT_TRUE (screen.waitForScreen ("11-card", [emblem] (const juce::Image& i) { return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000); }));

    // The firmware page; "Clap" three below "Kick" and "5" two above "7" in their menus.
    ASSERT_TRUE (screen.click (cardX + 180, cardY + 20));
    ASSERT_TRUE (screen.waitForScreen ("12-firmware-page", showsFirmwarePage));

    // A combo box opens its menu a moment after the click (a message it posts to itself);
    // keys sent before the menu is up would go to the box itself.
    const auto choose = [&screen] (int px, int py, const char* key, int presses)
    {
        screen.click (px, py);
        EXPECT_TRUE (screen.waitForWindow ("menu").has_value());

        for (int n = 0; n < presses; ++n)
            screen.key (key);

        screen.key ("Return");
        EXPECT_TRUE (screen.waitForNoWindow ("menu"));
    };

    choose (cardX + 8 + 96 + 33, cardY + 120 + 14, "Down", 3);
    choose (cardX + 8 + 96 + 33, cardY + 120 + 38 + 14, "Up", 2);
    screen.shoot ("13-clap-5");

    // "Upload Firmware": the card is covered (the emblem dimmed) until the module is back.
    ASSERT_TRUE (screen.click (cardX + 100, cardY + 210));
    EXPECT_TRUE (screen.waitForScreen ("14-uploading", [emblem] (const juce::Image& i)
    {
        const auto c = colourAt (i, emblem.x, emblem.y);
        return c.getRed() > 0x40 && c.getRed() < 0xe0 && c.getGreen() == 0;
    }));

    const auto cameBackAsClapFive = [&module]
    {
        const auto sim = module.readBoard().getProperty ("module", {});
        return sim.getProperty ("type", {}).toString() == "clap" && (int) sim.getProperty ("firmware", 0) == 5;
    };

    EXPECT_TRUE (screen.waitForScreen ("15-clap", [&] (const juce::Image& i)
    {
        return cameBackAsClapFive() && colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000);
    }, 60000));
}

void EndToEnd::startStuckUpload (const juce::String& serial, const juce::String& shots)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    plugIn (serial, { "--type", "kick", "--firmware", "7", "--upload", "hang" });

    const auto emblem = juce::Point<int> (cardX + 90, cardY + 55);
    ASSERT_TRUE (screen.waitForScreen (shots + "-card", [emblem] (const juce::Image& i) { return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000); }));
    ASSERT_TRUE (screen.click (cardX + 180, cardY + 20));
    ASSERT_TRUE (screen.waitForScreen (shots + "-firmware-page", showsFirmwarePage));
    ASSERT_TRUE (screen.click (cardX + 100, cardY + 210));

    // The board tool hangs in its upload (it would be ended after a minute).
    const auto until = juce::Time::getMillisecondCounter() + 20000;

    while (uploadsRunning().empty() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (50);

    const auto uploads = uploadsRunning();
    ASSERT_EQ (uploads.size(), 1u);

    // No pipe of the program's own is handed on to the tools it starts.
    std::vector<std::string> shared;
    const auto programPipes = pipesHeldBy (program->getPid());
    for (const auto& pipe : pipesHeldBy (uploads[0]))
        if (programPipes.count (pipe) != 0)
            shared.push_back (pipe);
    EXPECT_TRUE (shared.empty()) << shared.front();
}

void EndToEnd::expectEndedInOrder (bool endedWithinBound)
{
    EXPECT_TRUE (endedWithinBound) << "the program did not end within " << endBoundMs << " ms";
    EXPECT_EQ (program->getExitStatus(), 0);
    EXPECT_TRUE (uploadsRunning().empty());
    EXPECT_TRUE (waitForLogLine ("--- Shutdown ---", 0));
    EXPECT_TRUE (waitForLogLine ("UploadFirmwareAction::Closing during an upload: the board tool is ended", 0));
    EXPECT_TRUE (waitForLogLine ("TyCmd::Upload ended: the tool was ended because the program is closing.", 0));
    EXPECT_EQ (namesIn (temporary.getFolder()).joinIntoString (", "), "");
}

TEST_F (EndToEnd, ClosingTheWindowDuringAStuckUploadEndsTheBoardToolAndTheProgram)
{
    ASSERT_NO_FATAL_FAILURE (startStuckUpload ("4715", "41"));
    expectEndedInOrder (program->close (endBoundMs));
}

namespace
{
struct EndToEndQuitSignal : public EndToEnd, public testing::WithParamInterface<int> {};
} // namespace

// What a logout, `kill`, a closed terminal or Ctrl+C sends.
TEST_P (EndToEndQuitSignal, DuringAStuckUploadEndsTheBoardToolAndTheProgramAsClosingDoes)
{
    ASSERT_NO_FATAL_FAILURE (startStuckUpload ("4716", "51-" + juce::String (sigabbrev_np (GetParam()))));
    expectEndedInOrder (program->signal (GetParam(), endBoundMs));
}

INSTANTIATE_TEST_SUITE_P (Signals, EndToEndQuitSignal, testing::Values (SIGTERM, SIGHUP, SIGINT),
                          [] (const testing::TestParamInfo<int>& testCase) { return std::string (sigabbrev_np (testCase.param)); });

// A crash, or SIGKILL, in the middle of an upload: the board tool goes with the program, and
// the next start removes the firmware file that was left.
TEST_F (EndToEnd, KilledDuringAStuckUploadTheBoardToolGoesAndTheNextStartLeavesNothing)
{
    ASSERT_NO_FATAL_FAILURE (startStuckUpload ("4719", "56"));
    ASSERT_TRUE (program->signal (SIGKILL, endBoundMs));

    const auto until = juce::Time::getMillisecondCounter() + 1000;
    while (! uploadsRunning().empty() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (10);

    EXPECT_TRUE (uploadsRunning().empty());
    EXPECT_EQ (temporary.getFolder().getNumberOfChildFiles (juce::File::findFiles, juce::String (tulo::FirmwareLibrary::fileNamePrefix) + "*"), 1);

    // The window may show before the start-up has run: its log tells, once the killed
    // program's log, which holds the same lines, is out of the way.
    for (const auto& log : dataFolderOf().findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log"))
        log.deleteFile();

    program = std::make_unique<ProgramOnScreen> (x);
    ASSERT_TRUE (isShowing());
    EXPECT_TRUE (waitForLogLine ("TyCmd::Start device monitor"));
    EXPECT_EQ (namesIn (temporary.getFolder()).joinIntoString (", "), "");
}

namespace
{
/** Two instances of the program on one machine: whether each has the session's runtime
    folder. The second has a HOME of its own, as one started with sudo has.
*/
struct TwoInstances
{
    const char* name;
    bool firstInSession, secondInSession;
};

void PrintTo (const TwoInstances& instances, std::ostream* os) { *os << instances.name; }

/** Both lock where every program on the machine looks, as outside the tests. */
struct EndToEndTwoInstances : public EndToEnd, public testing::WithParamInterface<TwoInstances>
{
    EndToEndTwoInstances() : EndToEnd (variablesOf (GetParam().firstInSession)) {}

    static juce::StringArray variablesOf (bool inSession)
    {
        juce::StringArray variables { tulo::UploadLock::folderVariable };

        if (! inSession)
            variables.add ("XDG_RUNTIME_DIR");

        return variables;
    }

    tulo::test::MachineWideLocks machine;
};
} // namespace

// While one instance flashes a board, the other refuses to flash it, sends it nothing and says
// why, and its card stays; whatever their environments. Other runs of the tests on this machine
// share the lock folder: the board's serial is this run's own, and no lock file of it stays.
TEST_P (EndToEndTwoInstances, TheSecondRefusesToFlashABoardThatTheFirstFlashes)
{
    if (const auto why = machine.whyUnavailable(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const auto shots = "57-" + juce::String (GetParam().name);
    tulo::BoardDevice flashed;
    flashed.serial = tulo::test::MachineWideLocks::uniqueSerial ("472");
    flashed.location = "usb-sim-" + flashed.serial;

    ASSERT_NO_FATAL_FAILURE (startStuckUpload (flashed.serial, shots));
    auto& module = *rack.getModules().back();
    EXPECT_EQ (machine.filesOf (flashed).size(), 2);

    const TestFolder otherHome;
    auto variables = variablesOf (GetParam().secondInSession);
    variables.add ("HOME=" + otherHome.getFolder().getFullPathName());
    const ProgramOnScreen other (x, variables);
    ASSERT_TRUE (other.isShowing());

    // The board is free for it to talk to while the first instance waits for the board tool.
    const auto emblem = juce::Point<int> (cardX + 90, cardY + 55);
    ASSERT_TRUE (other.waitForScreen (shots + "-other-card", [emblem] (const juce::Image& i) { return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000); }));
    ASSERT_TRUE (other.click (cardX + 180, cardY + 20));
    ASSERT_TRUE (other.waitForScreen (shots + "-other-firmware-page", showsFirmwarePage));
    const auto linesBefore = module.getReceivedLines();
    ASSERT_TRUE (other.click (cardX + 100, cardY + 210));

    const auto refusal = other.waitForWindow ("Firmware not uploaded");
    ASSERT_TRUE (refusal.has_value());
    other.shoot (shots + "-other-refuses", refusal);
    EXPECT_TRUE (waitForLogLine ("Actions::Upload refused: another program is uploading to the board at " + flashed.location, 20000,
                                 otherHome.getFolder()));

    EXPECT_EQ (uploadsRunning().size(), 1u);
    EXPECT_TRUE (uploadsRunning (otherHome.getFolder()).empty());
    EXPECT_EQ (module.getReceivedLines(), linesBefore);
    EXPECT_TRUE (other.waitForScreen (shots + "-other-card-stays", [emblem] (const juce::Image& i) { return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000); }));

    // The flashing instance ends: its lock goes with its files.
    EXPECT_TRUE (program->close (endBoundMs));
    EXPECT_EQ (machine.filesOf (flashed).joinIntoString (", "), "");
}

INSTANTIATE_TEST_SUITE_P (Environments, EndToEndTwoInstances,
                          testing::Values (TwoInstances { "AnotherHomeInTheSameSession", true, true },
                                           TwoInstances { "TwoHomesWithoutASession", false, false },
                                           TwoInstances { "OneInTheSessionOneWithoutAsUnderSudo", true, false }),
                          [] (const testing::TestParamInfo<TwoInstances>& instances) { return std::string (instances.param.name); });

namespace
{
/** A program that a test closes and starts again and again: its environment (as for
    ProgramOnScreen), the HOME its log goes to, and the run now showing.
*/
struct StartedAgain
{
    juce::StringArray variables;
    std::optional<juce::File> home;
    std::unique_ptr<ProgramOnScreen> program;

    /** Starts it with no log of an earlier run left, and waits until a module has connected. */
    void start (XvfbSession& x)
    {
        for (const auto& log : dataFolderOf (home).findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log"))
            log.deleteFile();

        program = std::make_unique<ProgramOnScreen> (x, variables);
        ASSERT_TRUE (program->isShowing());
        EXPECT_TRUE (waitForLogLine ("HardwareModule::Handshake Complete for kick", 20000, home));
    }
};
} // namespace

// Two programs on one X server, one on the rack and one on a USB bus with two boards whose ttys
// are answered by module simulators, each closed as a window manager closes it and started
// again, time after time. Every close request reaches its program right behind the reply to
// one of the program's own requests, so that Xlib reads it off the socket unseen by the event
// loop, and then the server sends the program nothing more: the first request ends the program
// all the same, in its usual order.
TEST_F (EndToEnd, EveryFirstCloseRequestEndsTheProgramThoughItComesBehindAReply)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    plugIn ("4731", { "--type", "kick" });
    ASSERT_TRUE (waitForLogLine ("HardwareModule::Handshake Complete for kick"));

    // The bus's modules play in a rack of their own, which the rack's program does not list.
    SimulatedRack bench;
    FakeSysfs bus;
    const TestFolder busHome;
    const juce::uint32 numbers[] { 4732, 4733 };

    for (int i = 0; i < 2; ++i)
    {
        const auto tty = bench.plugIn (juce::String (numbers[i]), { "--type", "kick" }).waitForSerialPath();
        ASSERT_TRUE (tty.isNotEmpty());
        bus.addRunningTeensy ("1-" + juce::String (i + 2), numbers[i], "ttyACM" + juce::String (i), tty);
    }

    StartedAgain onRack { { "RACK_DIR=" + rack.getFolder().getFullPathName() }, std::nullopt, std::move (program) };
    StartedAgain onBus { { "HOME=" + busHome.getFolder().getFullPathName(), "RACK_DIR" }, busHome.getFolder(), nullptr };
    ASSERT_NO_FATAL_FAILURE (onBus.start (x));

    for (int round = 0; round < 4; ++round)
    {
        for (auto* instance : { &onRack, &onBus })
        {
            auto& closed = *instance->program;
            const auto window = closed.handOverWindow();

            {
                const MessageBehindAReply request (x, closed.getPid(), window, x.deleteWindowRequest (window), endBoundMs);
                ASSERT_TRUE (request.wasDelivered()) << request.getProblem();
                EXPECT_TRUE (waitForLogLine ("--- Shutdown ---", endBoundMs, instance->home)) << "round " << round << ", pid " << closed.getPid();
            }

            EXPECT_TRUE (closed.waitForEnd (endBoundMs));
            EXPECT_EQ (closed.getExitStatus(), 0);
            ASSERT_NO_FATAL_FAILURE (instance->start (x));
        }
    }
}

TEST_F (EndToEnd, LoadBankWritesThePresetsOfTheFolderChosenInTheDialog)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    auto& module = plugIn ("4713", { "--type", "kick", "--firmware", "7" });

    const auto bank = rack.getFolder().getChildFile ("bank");
    bank.createDirectory();
    bank.getChildFile ("First.tlo").replaceWithText ("4\nkick\n0=0.5\n1=0.25\n");

    ASSERT_TRUE (screen.waitForScreen ("21-card", [] (const juce::Image& i) { return hasWhite (i, { cardX + 32, cardY + 158, 140, 28 }); }));
    ASSERT_TRUE (screen.click (cardX + 100, cardY + 172));

    // The program's own folder dialog (no zenity or kdialog here): the path into its file box, then "Open".
    const auto dialog = screen.waitForWindow ("Choose preset folder");
    ASSERT_TRUE (dialog.has_value());
    const auto open = juce::Rectangle<int> (500, 466, 80, 20);
    const auto openEnabled = [open] (const juce::Image& i) { return hasWhite (i, open); };
    ASSERT_TRUE (screen.waitForScreen ("22-folder-dialog", openEnabled, 20000, dialog));
    screen.click (400, 437, dialog, 3);
    screen.key ("ctrl+a");
    screen.type (bank.getFullPathName());

    // The dialog enables "Open" on a text change that it posts to itself; a slow program may
    // still be going through the keys when they have all been sent.
    ASSERT_TRUE (screen.waitForSettledScreen ("23-folder-typed", open, openEnabled, 20000, dialog));
    screen.click (543, 476, dialog);

    EXPECT_TRUE (waitForLogLine ("Actions::Load presets from " + bank.getFullPathName()));

    // The preset reaches the module's first slot.
    EXPECT_TRUE (waitForLine (module, "!save 0"));
    EXPECT_TRUE (module.getReceivedLines().contains ("@100 0:0.5"));
}

// Another board takes the place of the one at a USB location: a listing shows the new board
// there where the old one was, and the module list takes one module out and puts the other in
// within one device change. The window stays on the row of modules, with its help button.
TEST_F (EndToEnd, ABoardSwappedAtItsLocationLeavesTheModulesViewShown)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    const auto emblem = juce::Point<int> (cardX + 90, cardY + 55);
    const auto helpButton = juce::Rectangle<int> (10, 306, 24, 24);
    const auto largeLogo = juce::Rectangle<int> (350, 140, 423, 20);

    auto& first = plugIn ("4716", { "--type", "kick", "--location", "usb-sim-swap" });
    ASSERT_TRUE (screen.waitForScreen ("61-first", [&] (const juce::Image& i)
    {
        return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000) && hasWhite (i, helpButton);
    }));

    // The new board's file sorts after the old one's: the listing shows it at the location.
    auto& second = plugIn ("4717", { "--type", "snare", "--location", "usb-sim-swap" });
    EXPECT_TRUE (waitForLine (second, "!zdravo"));
    first.unplug();

    EXPECT_TRUE (screen.waitForSettledScreen ("62-swapped", { 0, 0, 1120, 340 }, [&] (const juce::Image& i)
    {
        return hasOutline (i, cardX + 1, cardY + 200) && hasWhite (i, helpButton) && ! hasWhite (i, largeLogo);
    }));
}

/** Any pixel of the orange that the window's notices are written in. */
bool hasOrange (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int py = area.getY(); py < area.getBottom(); ++py)
    {
        for (int px = area.getX(); px < area.getRight(); ++px)
        {
            const auto c = image.getPixelAt (px, py);

            if (c.getRed() > 0xc0 && c.getGreen() > 0x60 && c.getGreen() < 0xd0 && c.getBlue() < 0x60)
                return true;
        }
    }

    return false;
}

// The board does not start its loader by itself: the board tool asks for the button and waits.
// The window tells the user at once, while the upload still waits; pressed, the board is
// flashed, the upload succeeds and the notice goes.
TEST_F (EndToEnd, AnUploadThatWaitsForTheButtonSaysSoAndSucceedsOnceItIsPressed)
{
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    auto& module = plugIn ("4718", { "--type", "kick", "--firmware", "5", "--upload", "press button manually" });
    const auto emblem = juce::Point<int> (cardX + 90, cardY + 55);
    const auto notice = juce::Rectangle<int> (10, 278, 1100, 22);

    ASSERT_TRUE (screen.waitForScreen ("71-card", [emblem] (const juce::Image& i) { return colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000); }));
    ASSERT_TRUE (screen.click (cardX + 100, cardY + 210)); // "Upgrade Firmware"

    ASSERT_TRUE (screen.waitForScreen ("72-press-the-button", [notice] (const juce::Image& i) { return hasOrange (i, notice); }));
    EXPECT_EQ (uploadsRunning().size(), 1u);
    module.signal (SIGUSR1);

    EXPECT_TRUE (screen.waitForScreen ("73-flashed", [&] (const juce::Image& i)
    {
        const auto flashed = module.readBoard().getProperty ("module", {});
        return (int) flashed.getProperty ("firmware", 0) == 7 && colourAt (i, emblem.x, emblem.y) == juce::Colour (0xffff0000)
            && ! hasOrange (i, notice);
    }));
    EXPECT_TRUE (uploadsRunning().empty());
    EXPECT_TRUE (screen.waitForNoWindow ("Firmware not uploaded"));
}

namespace
{
/** The program started in the middle of 2022 (libfaketime), while the VCV offer still runs,
    with its VCV endpoint on this machine: a local server that says no. Once the program and its
    X server have ended, killed or not, none of them has left its clock behind in /dev/shm.
*/
struct OfferStillRunning
{
    ~OfferStillRunning()
    {
        EXPECT_EQ (clock.strayObjects().joinIntoString (" "), "");
    }

    tulo::test::FakedClock clock { "@2022-06-01 12:00:00" };
    LocalHttpServer endpoint { "no" };
    tulo::test::ScopedEnvironment endpointVariable { "TULO_VCV_ENDPOINT", endpoint.getAddress() };
};

struct EndToEndIn2022 : public OfferStillRunning, public EndToEnd {};
} // namespace

TEST_F (EndToEndIn2022, VcvFormPostsToTheEndpointAndShowsItsRefusal)
{
   #if defined (__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfaketime's clock and ThreadSanitizer's interceptors do not mix";
   #endif
    ASSERT_TRUE (clock.isReady()) << "libfaketime is not installed";
    ASSERT_TRUE (isShowing()) << "no X server or no window";
    auto& screen = *program;
    plugIn ("4714", { "--type", "kick", "--firmware", "7" });

    // A module with a serial has completed its handshake: its card shows, and the VCV button
    // beside the logo. (The first screen's text crosses the button's place.)
    const auto vcvButton = juce::Rectangle<int> (556, 300, 110, 35);
    ASSERT_TRUE (screen.waitForScreen ("31-vcv-button", [vcvButton] (const juce::Image& i)
    {
        return hasOutline (i, cardX + 1, cardY + 200) && hasWhite (i, vcvButton.reduced (4));
    }));
    ASSERT_TRUE (screen.click (vcvButton.getCentreX(), vcvButton.getCentreY()));

    // The form: the text box (325, 180, 470, 50) and "Get VCV Modules" (460, 240, 200, 32).
    const auto textArea = juce::Rectangle<int> (16, 16, 1056, 64);
    juce::Image form;
    ASSERT_TRUE (screen.waitForScreen ("32-vcv-form", [&form] (const juce::Image& i)
    {
        form = i;
        return ! hasOutline (i, cardX + 1, cardY + 200) && hasWhite (i, { 325, 130, 470, 50 }); // the prompt, in the card's place
    }));

    screen.click (560, 205);
    screen.type ("drummer+rack@example.com");

    // The button is enabled on a text change that the form posts to itself; the click comes
    // after every key, so the address is whole by then.
    ASSERT_TRUE (screen.waitForScreen ("33-vcv-typed", [] (const juce::Image& i) { return hasWhite (i, { 470, 246, 180, 20 }); }));
    screen.click (560, 256);

    ASSERT_TRUE (screen.waitForScreen ("34-vcv-refused", [&] (const juce::Image& i)
    {
        for (int py = textArea.getY(); py < textArea.getBottom(); ++py)
            for (int px = textArea.getX(); px < textArea.getRight(); px += 2)
                if (i.getPixelAt (px, py) != form.getPixelAt (px, py))
                    return true;
        return false;
    }));

    EXPECT_EQ (endpoint.getRequestCount(), 1);
    EXPECT_TRUE (endpoint.getLastBody().contains ("email=drummer%2Brack%40example.com")) << endpoint.getLastBody();
    EXPECT_TRUE (endpoint.getLastBody().contains ("devices=4714%3Akick")) << endpoint.getLastBody();
}
