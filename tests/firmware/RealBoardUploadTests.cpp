// The board tool stand-in flashing a real Teensy as sysfs lists it: the bus is a fake sysfs
// tree, the board's tty a real pseudo-terminal, and PJRC's loader a script on PATH that notes
// its arguments. A thread of the test plays the board: when its tty is set to 134 baud it
// shows its boot loader at the same USB location, and once the loader has written the image it
// comes back.
#include "FakeTeensy.h"
#include "PseudoTerminal.h"
#include "TestFolder.h"
#include "firmware/FirmwareLibrary.h"
#include "firmware/ToolProcess.h"
#include "firmware/TyCmd.h"
#include "firmware/UploadOutput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <optional>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tulo::FirmwareUploadResult;
using tulo::test::ScopedEnvironment;

namespace
{

/** A valid image without the stand-in marker: two bytes at address 0. */
juce::File writeRealImage (const juce::File& folder)
{
    const auto image = folder.getChildFile ("module.hex");
    image.replaceWithText (":020000000102FB\r\n:00000001FF\r\n");
    return image;
}

/** The fields of /proc/<pid>/stat after the name (state, parent, ...); empty when it is gone. */
juce::StringArray statusOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}

/** Whether the process has ended: gone, or a zombie that only its parent has yet to reap. */
bool hasEnded (int pid)
{
    const auto fields = statusOf (pid);
    return fields.isEmpty() || fields[0] == "Z";
}

int parentOf (int pid)
{
    return statusOf (pid)[1].getIntValue();
}

/** While it lives, the orphans of the test's children come to the test process (PID 1 here
    leaves them zombies), so that they can be reaped. At its end whatever of the watched
    processes still runs is killed, and all are reaped: a process before those it started.
*/
class OrphanKeeper
{
public:
    OrphanKeeper() { ::prctl (PR_SET_CHILD_SUBREAPER, 1); }

    ~OrphanKeeper()
    {
        for (const auto pid : watched)
        {
            if (! hasEnded (pid))
                ::kill (pid, SIGKILL);

            while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
        }

        ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    }

    void watch (int pid)
    {
        if (pid > 1)
            watched.push_back (pid);
    }

private:
    std::vector<int> watched;
};

struct Run
{
    juce::String output;
    int elapsedMs = 0;
};

/** The stand-in's upload as the program starts it, with its output as the user's log shows it. */
Run uploadWithStandIn (const juce::String& tag, const juce::File& image)
{
    tulo::ToolProcess tool;
    Run run;
    const auto start = juce::Time::getMillisecondCounter();

    if (! tool.start ({ TULO_TYCMD_PATH, "upload", "-B", tag, image.getFullPathName() }))
        return run;

    tool.readAllOutput (run.output, 20000);
    run.elapsedMs = (int) (juce::Time::getMillisecondCounter() - start);
    return run;
}

struct RealBoard : public testing::Test
{
    FakeSysfs sysfs;
    FakeLoader loader;
    ScopedEnvironment waitBound { "TYCMD_TIMEOUT_MS", "5000" };
    ScopedEnvironment loaderBound { "TYCMD_LOADER_TIMEOUT_MS", "5000" };
    juce::File image = writeRealImage (loader.getFolder());

    // The tool runs with a temporary folder of its own, which it must leave as it found it
    // however it ends.
    TestFolder temporaries;
    ScopedEnvironment temporaryFolder { "TMPDIR", temporaries.getFolder().getFullPathName() };

    void TearDown() override
    {
        EXPECT_EQ (temporaries.getFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size(), 0);
    }
};

} // namespace

TEST_F (RealBoard, IsRebootedAt134BaudFlashedByTheLoaderAndBackOnItsSerialPort)
{
    FakeTeensy board (sysfs, loader, {});
    tulo::TyCmd tycmd (juce::File (TULO_TYCMD_PATH));

    EXPECT_EQ (tycmd.upload (image, FakeTeensy::tag), FirmwareUploadResult::success);

    EXPECT_TRUE (board.sawBootLoaderRequest());
    EXPECT_EQ (loader.getArguments().joinIntoString ("|"), "--mcu=TEENSY32|-w|-v|" + image.getFullPathName());
}

TEST_F (RealBoard, BoardAlreadyInItsBootLoaderIsFlashedWithoutAReboot)
{
    sysfs.addBootLoaderTeensy ("1-3", 22);
    tulo::test::PseudoTerminal tty;
    juce::File (tty.getSlavePath()).createSymbolicLink (sysfs.getDevFolder().getChildFile ("ttyACM1"), true);
    auto run = std::async (std::launch::async, [&] { return uploadWithStandIn ("220-Teensy", image); });

    ASSERT_TRUE (tulo::test::waitUntil ([&] { return loader.hasRun(); }, 5000));
    sysfs.showRunning ("1-3", 22, "ttyACM1");
    const auto result = run.get();

    EXPECT_TRUE (result.output.contains ("Sending reset command")) << result.output;
    EXPECT_TRUE (result.output.contains ("Teensy Loader, Command Line, Version 2.2"));
    EXPECT_FALSE (result.output.contains ("Triggering board reboot"));
    EXPECT_EQ (loader.getArguments()[0], "--mcu=TEENSY32");
}

// Each wait has its bound: the boot loader (twice, the second time for the user's button),
// the loader itself, and the board's return.
TEST_F (RealBoard, EveryWaitEndsWithinItsBound)
{
    waitBound.set ("300");
    loaderBound.set ("300");

    struct Case
    {
        const char* name;
        FakeTeensy::Behaviour behaviour;
        bool loaderHangs;
        int loaderStatus;
        const char* says;
        int boundsWaited;
        FirmwareUploadResult result;
    };

    const Case cases[] = {
        { "no boot loader", { false, true }, false, 0, "Reboot didn't work, press button manually\nTimed out: the board's button was not pressed within 300 ms", 2, FirmwareUploadResult::pressButtonManually },
        { "loader hangs", { true, true }, true, 0, "I/O error: teensy_loader_cli did not finish within 300 ms", 1, FirmwareUploadResult::uploadFailed },
        { "loader fails", { true, true }, false, 1, "I/O error: teensy_loader_cli failed (exit status 1)", 0, FirmwareUploadResult::uploadFailed },
        { "board stays away", { true, false }, false, 0, "I/O error: board '1244570-Teensy' did not come back on its serial port within 300 ms", 1, FirmwareUploadResult::uploadFailed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeSysfs bus;
        FakeLoader fakeLoader;
        FakeTeensy board (bus, fakeLoader, c.behaviour);

        if (c.loaderHangs)
            fakeLoader.makeHang();

        if (c.loaderStatus != 0)
            fakeLoader.failWith (c.loaderStatus);

        const auto run = uploadWithStandIn (FakeTeensy::tag, image);

        EXPECT_TRUE (board.sawBootLoaderRequest());
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (fakeLoader.hasRun(), c.behaviour.rebootsOnRequest);
        EXPECT_GE (run.elapsedMs, 300 * c.boundsWaited);
        EXPECT_LT (run.elapsedMs, 300 * c.boundsWaited + 3000);
        EXPECT_EQ (tulo::UploadOutput::classify (run.output, false), c.result);
    }
}

// The program ends a tool that it closes on, or that overran its bound, by killing the tool's
// group; a loader left waiting for a boot loader would flash the next board that shows one.
TEST_F (RealBoard, LoaderEndsWithTheTool)
{
    FakeTeensy board (sysfs, loader, {});
    loader.makeHang();
    tulo::ToolProcess tool;
    ASSERT_TRUE (tool.start ({ TULO_TYCMD_PATH, "upload", "-B", FakeTeensy::tag, image.getFullPathName() }));
    ASSERT_TRUE (tulo::test::waitUntil ([&] { return loader.getHangingPid() > 0; }, 5000));
    const auto pid = loader.getHangingPid();

    tool.kill();

    EXPECT_TRUE (tulo::test::waitUntil ([&] { return hasEnded (pid); }, 2000));

    if (! hasEnded (pid))
        ::kill (pid, SIGKILL);
}

// The program itself killed outright (SIGKILL, a crash) during an upload: its board tool, and
// the loader that the tool started, end with it. A forked child of the test is the program.
TEST_F (RealBoard, ToolAndLoaderEndWithTheProgram)
{
    FakeTeensy board (sysfs, loader, {});
    loader.makeHang();
    OrphanKeeper orphans;

    const auto program = ::fork();
    ASSERT_GE (program, 0);

    if (program == 0)
    {
        // Only this thread runs here: no test assertions, no destructors of the test's state.
        tulo::TyCmd (juce::File (TULO_TYCMD_PATH)).upload (image, FakeTeensy::tag);
        ::_exit (0);
    }

    orphans.watch (program);
    ASSERT_TRUE (tulo::test::waitUntil ([&] { return loader.getHangingPid() > 0; }, 5000));
    const auto loaderPid = loader.getHangingPid();
    const auto tool = parentOf (loaderPid);
    orphans.watch (tool);
    orphans.watch (loaderPid);
    ASSERT_EQ (parentOf (tool), program);

    ::kill (program, SIGKILL);

    EXPECT_TRUE (tulo::test::waitUntil ([&] { return hasEnded (tool) && hasEnded (loaderPid); }, 1000));
}

TEST_F (RealBoard, RefusalsSayWhyAndTouchNothing)
{
    const auto emptyFolder = loader.getFolder().getChildFile ("empty");
    emptyFolder.createDirectory();

    struct Case
    {
        const char* name;
        const char* otherBootLoader; // a board that already sits in its boot loader
        bool loaderMissing;
        const char* tag;
        bool standInImage;
        bool realBusWithSwitch; // the switch that lets tests flash stand-in images on a fake bus
        const char* says;
    };

    const Case cases[] = {
        { "another board in its boot loader", "1-4", false, FakeTeensy::tag, false, false,
          "Cannot reboot board '1244570-Teensy': the board at usb-1-4 is already in its boot loader, and teensy_loader_cli would flash "
          "whichever it finds first; unplug that board or flash it first" },
        { "loader missing", nullptr, true, FakeTeensy::tag, false, false,
          "Cannot reboot board '1244570-Teensy': teensy_loader_cli is not installed; install the Debian package teensy-loader-cli" },
        { "no such board", nullptr, false, "999-Teensy", false, false, "Cannot reboot board '999-Teensy': no such board" },
        { "no tty", nullptr, false, "4440-Teensy", false, false, "Cannot reboot board '4440-Teensy': it shows no serial port to reboot it through" },
        { "stand-in image", nullptr, false, FakeTeensy::tag, true, false, "Cannot reboot board '1244570-Teensy': " },
        { "stand-in image, real bus", nullptr, false, FakeTeensy::tag, true, true, "Cannot reboot board '1244570-Teensy': " },
    };

    tulo::FirmwareLibrary library;
    library.useEmbeddedFirmwares();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeSysfs bus;
        FakeLoader fakeLoader;
        FakeTeensy board (bus, fakeLoader, {});
        std::optional<ScopedEnvironment> noLoader, standInSwitch, realBus;

        bus.addDevice ("1-5", "16c0", "0483", "0275", "4440"); // running, but no tty (yet)

        if (c.otherBootLoader != nullptr)
            bus.addBootLoaderTeensy (c.otherBootLoader, 333);

        if (c.loaderMissing)
            noLoader.emplace ("PATH", emptyFolder.getFullPathName());

        if (c.realBusWithSwitch)
        {
            standInSwitch.emplace ("TYCMD_FLASH_STAND_IN_IMAGES", "1");
            realBus.emplace ("TYCMD_SYSFS_ROOT", juce::String());
        }

        const auto file = c.standInImage ? library.getFirmwareFile ({ "kick", 7 }) : image;
        const auto run = uploadWithStandIn (c.tag, file);

        // The refusal is the tool's first line.
        EXPECT_TRUE (run.output.startsWith (c.says)) << run.output;
        EXPECT_FALSE (board.sawBootLoaderRequest());
        EXPECT_FALSE (fakeLoader.hasRun());
        EXPECT_EQ (tulo::UploadOutput::classify (run.output, false), FirmwareUploadResult::uploadFailed);

        if (c.standInImage)
        {
            EXPECT_TRUE (run.output.contains ("is a stand-in image for simulated boards, not firmware for a real module"));
            file.deleteFile();
        }
    }
}

// Root opens any tty, so the stand-in runs as the user "nobody", for whom the pseudo-terminal
// (mode 0600, owned by root) does not open; run by anyone else, the tty's mode is taken away.
TEST_F (RealBoard, TtyWithoutPermissionIsRefusedWithTheFix)
{
    const bool root = ::geteuid() == 0;

    if (root && ! juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "needs setpriv to run the tool as another user";

    FakeTeensy board (sysfs, loader, {});
    juce::String output;

    if (root)
    {
        tulo::ToolProcess tool;
        ASSERT_TRUE (tool.start ({ "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   TULO_TYCMD_PATH, "upload", "-B", FakeTeensy::tag, image.getFullPathName() }));
        tool.readAllOutput (output, 20000);
    }
    else
    {
        ASSERT_EQ (::chmod (board.getTtyPath().toRawUTF8(), 0), 0);
        output = uploadWithStandIn (FakeTeensy::tag, image).output;
    }

    const auto tty = sysfs.getDevFolder().getChildFile ("ttyACM0").getFullPathName();
    EXPECT_TRUE (output.contains ("Cannot reboot board '1244570-Teensy': No permission to open the module's port " + tty
                                  + ": install the package teensy-loader-cli (or join the group dialout and log in again),"
                                    " then unplug and replug the module.")) << output;
    EXPECT_FALSE (board.sawBootLoaderRequest());
    EXPECT_FALSE (loader.hasRun());
}
