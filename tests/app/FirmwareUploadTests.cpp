#include "FakeTeensy.h"
#include "HoldingChild.h"
#include "LogWatcher.h"
#include "PseudoTerminal.h"
#include "ScopedEnvironment.h"
#include "TestFolder.h"
#include "RackFixture.h"
#include "firmware/DeviceListRunner.h"

#include <cstdlib>
#include <limits>

#include <sys/inotify.h>
#include <unistd.h>

using tulo::ConnectionState;

class FirmwareUpload : public RackFixture
{
protected:
    juce::String flashedModule (const SimulatedModule& sim) const
    {
        const auto module = sim.readBoard().getProperty ("module", {});
        return module.getProperty ("type", {}).toString() + " " + module.getProperty ("firmware", {}).toString();
    }

    /** A board known by its serial that sits in its boot loader, listed as a module. */
    tulo::HardwareModule* startWithKnownBootLoaderBoard (const juce::String& serial, const juce::String& type,
                                                         const juce::StringArray& options)
    {
        writeKnownDevices (serial + ":" + type);
        juce::StringArray all { "--bootloader", "--type", type };
        all.addArray (options);
        plugIn (serial, all);
        startProgram();
        return waitForState (serial, ConnectionState::loaderMode) ? findModule (serial) : nullptr;
    }

    bool monitorRestartedAfter (const tulo::test::LogWatcher& log, const juce::String& line) const
    {
        const auto text = log.getText();
        return text.lastIndexOf ("TyCmd::Start device monitor") > text.indexOf (line) && text.contains (line);
    }
};

TEST_F (FirmwareUpload, UpgradingAConnectedModuleFlashesItsOwnTypesNewestImageAndItReturns)
{
    auto& sim = plugIn ("81", { "--type", "kick", "--firmware", "5" });
    startProgram();
    ASSERT_TRUE (waitForState ("81", ConnectionState::connected));
    auto* module = findModule ("81");
    const tulo::test::LogWatcher log;

    actions->upgradeFirmware (*module);

    EXPECT_TRUE (module->isChangingFirmware());
    EXPECT_EQ (module->getConnectionState(), ConnectionState::connecting);
    EXPECT_TRUE (log.getText().contains ("Actions::Upload firmware to kick from "));
    EXPECT_TRUE (log.getText().contains ("TyCmd::Stop device monitor"));

    ASSERT_TRUE (pumpUntil ([&] { return module->isConnected() && module->getFirmware() == 7; }));
    EXPECT_EQ (findModule ("81"), module);
    EXPECT_FALSE (module->isChangingFirmware());
    EXPECT_EQ (flashedModule (sim), juce::String ("kick 7"));
    EXPECT_TRUE (monitorRestartedAfter (log, "TyCmd::Uploaded:"));
    EXPECT_TRUE (userMessages.isEmpty());
}

TEST_F (FirmwareUpload, ATimedOutModuleKnownAsSnareIsResetToTheSnareImage)
{
    writeKnownDevices ("82:snare");
    auto& sim = plugIn ("82", { "--type", "kick", "--firmware", "3", "--silent" });
    startProgram();
    ASSERT_TRUE (waitForState ("82", ConnectionState::timedOut));
    auto* module = findModule ("82");
    ASSERT_TRUE (module->isRecognised());
    const tulo::test::LogWatcher log;

    actions->upgradeFirmware (*module);

    EXPECT_TRUE (log.getText().contains ("Actions:: reset firmware to original type : snare"));
    ASSERT_TRUE (pumpUntil ([&] { return flashedModule (sim) == "snare 7" && ! module->isChangingFirmware(); }));
}

TEST_F (FirmwareUpload, ABootLoaderBoardIsRemovedAfterASuccessfulUploadAndFoundAgain)
{
    auto* loaderModule = startWithKnownBootLoaderBoard ("83", "hihat", { "--firmware", "3" });
    ASSERT_NE (loaderModule, nullptr);

    std::vector<bool> events;
    actions->appModel.getModulesObservable().subscribe ([&] (const tulo::ModuleListEvent& e) { events.push_back (e.first); });

    actions->upgradeFirmware (*loaderModule);

    ASSERT_TRUE (waitForState ("83", ConnectionState::connected, 30000));
    EXPECT_EQ (events, (std::vector<bool> { false, true }));
    EXPECT_EQ (findModule ("83")->getType(), juce::String ("hihat"));
    EXPECT_EQ (findModule ("83")->getFirmware(), 7);
    EXPECT_FALSE (findModule ("83")->isChangingFirmware());
}

namespace
{
struct FailureCase
{
    const char* name;
    const char* upload;
    tulo::FirmwareUploadResult result;
    const char* told;   // the board tool's own words in the message to the user
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase failureCases[] = {
    { "PressButtonManually", "press button manually", tulo::FirmwareUploadResult::pressButtonManually,
      "The board tool said: Uploading to board '84-Teensy' (CP firmware 7)\\nReboot didn't work, press button manually" },
    { "CannotReboot", "Cannot reboot board", tulo::FirmwareUploadResult::uploadFailed, "Cannot reboot board '84-Teensy'" },
    { "IoError", "I/O error", tulo::FirmwareUploadResult::uploadFailed, "Upload failed: I/O error" },
    { "ToolBound", "hang", tulo::FirmwareUploadResult::uploadFailed, "It did not end within 6 s and was stopped." },
};
}

class FailedUpload : public FirmwareUpload, public testing::WithParamInterface<FailureCase>
{
protected:
    // The stand-in gives up waiting for the button before the program's own bound.
    FailedUpload()  { setenv ("TYCMD_TIMEOUT_MS", "300", 1); }
    ~FailedUpload() override { unsetenv ("TYCMD_TIMEOUT_MS"); }
};

TEST_P (FailedUpload, RestoresTheModulesAndTellsTheUser)
{
    plugIn ("84", { "--type", "clap", "--firmware", "6", "--upload", GetParam().upload });
    startProgram();
    actions->tyCmd.setUploadTimeout (6000); // room for a busy machine; "hang" waits it out
    ASSERT_TRUE (waitForState ("84", ConnectionState::connected));
    auto* module = findModule ("84");
    const tulo::test::LogWatcher log;
    std::vector<tulo::FirmwareUploadResult> results;
    actions->uploadFirmwareAction.getResultObservable().subscribe ([&] (tulo::FirmwareUploadResult r) { results.push_back (r); });

    actions->uploadFirmware (*module, { "CP", 7 });
    EXPECT_TRUE (log.getText().contains ("Actions::Upload firmware. CP v7"));
    EXPECT_TRUE (module->isChangingFirmware());

    // A second request while the first runs is refused and changes nothing.
    actions->upgradeFirmware (*module);
    EXPECT_EQ (log.countLinesStartingWith ("Actions::Upgrade Firmware Action is already running.."), 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Stop device monitor"), 1);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return module->isConnected(); }));

    EXPECT_FALSE (module->isChangingFirmware());
    EXPECT_EQ (findModule ("84"), module);
    EXPECT_EQ (results, std::vector<tulo::FirmwareUploadResult> { GetParam().result });
    EXPECT_EQ (userMessages.size(), 1);
    EXPECT_TRUE (userMessages[0].containsIgnoreCase ("press the button")) << userMessages[0];
    EXPECT_TRUE (userMessages[0].contains (GetParam().told)) << userMessages[0];
    EXPECT_TRUE (log.getText().contains ("UploadFirmwareAction::Upload failed"));
    EXPECT_TRUE (monitorRestartedAfter (log, "UploadFirmwareAction::Upload failed"));
}

INSTANTIATE_TEST_SUITE_P (Results, FailedUpload, testing::ValuesIn (failureCases),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST_F (FirmwareUpload, AFirmwareLibraryErrorStartsNothingAndTellsTheUser)
{
    plugIn ("85", { "--type", "tazza", "--firmware", "5" });
    startProgram();
    ASSERT_TRUE (waitForState ("85", ConnectionState::connected));
    auto* module = findModule ("85");
    const tulo::test::LogWatcher log;

    actions->uploadFirmware (*module, { "TZ", 4 });

    EXPECT_FALSE (actions->uploadFirmwareAction.isThreadRunning());
    EXPECT_FALSE (module->isChangingFirmware());
    EXPECT_TRUE (module->isConnected());
    EXPECT_FALSE (log.getText().contains ("TyCmd::Stop device monitor"));
    ASSERT_EQ (userMessages.size(), 1);
    EXPECT_TRUE (userMessages[0].contains ("Version not found"));
}

// The system gives the program no thread for the upload (here: a stack larger than any address
// space): nothing is sent, and the upload ends at once as one that failed. The marks go, the
// module is connected again, the board monitor runs again and the board's lock is let go.
TEST_F (FirmwareUpload, AnUploadWhoseThreadDoesNotStartEndsAsAFailedOne)
{
    auto& sim = plugIn ("89", { "--type", "kick", "--firmware", "5" });
    startProgram();
    ASSERT_TRUE (waitForState ("89", ConnectionState::connected));
    auto* module = findModule ("89");

    tulo::UploadFirmwareAction upload (actions->tyCmd, actions->appModel, std::numeric_limits<size_t>::max() / 2);
    std::vector<tulo::FirmwareUploadResult> results;
    upload.getResultObservable().subscribe ([&] (tulo::FirmwareUploadResult r) { results.push_back (r); });

    // Handed over as the upload action is, with the monitor stopped and every module marked.
    const auto firmware = actions->firmwareLibrary.getLatestFirmwareFile (*module);
    upload.handOver (firmware, *module, std::make_unique<tulo::UploadLock> (module->getDevice()));
    actions->tyCmd.stopDeviceMonitor();
    module->disconnect();
    actions->appModel.setChangingFirmware (true);

    EXPECT_FALSE (upload.start());

    ASSERT_EQ (results, std::vector<tulo::FirmwareUploadResult> { tulo::FirmwareUploadResult::uploadFailed });
    EXPECT_EQ (tulo::Actions::describeUploadFailure (results[0], upload.getLastFailure()),
               "The module was not flashed, and nothing was changed on it: the system gave the program no thread for the upload. "
               "Close some programs, then upload again.");
    EXPECT_FALSE (module->isChangingFirmware());
    EXPECT_TRUE (actions->tyCmd.isThreadRunning());
    EXPECT_TRUE (tulo::UploadLock (module->getDevice()).isHeld());
    EXPECT_TRUE (waitForState ("89", ConnectionState::connected));
    EXPECT_EQ (findModule ("89"), module);
    EXPECT_EQ (flashedModule (sim), "kick 5");
    actions->firmwareLibrary.removeFirmwareFile (firmware);
}

// Another program (another instance of this one) is flashing the board: nothing is sent to it,
// the module is left as it was, and the user is told; once that program has ended, the board
// is flashed.
TEST_F (FirmwareUpload, ABoardThatAnotherProgramFlashesIsLeftAsItWas)
{
    auto& sim = plugIn ("87", { "--type", "kick", "--firmware", "5" });

    // A temporary folder of the program's own, which must stay empty; the program must be gone
    // before the environment is put back (its board monitor starts tools meanwhile).
    const TestFolder temporary;
    const tulo::test::ScopedEnvironment temporaryFolder ("TMPDIR", temporary.getFolder().getFullPathName());
    const EndProgramFirst endProgramFirst { actions };

    startProgram();
    ASSERT_TRUE (waitForState ("87", ConnectionState::connected));
    auto* module = findModule ("87");
    const auto board = module->getDevice();

    tulo::test::HoldingChild otherProgram ([board]
    {
        static const tulo::UploadLock lock (board);
        return std::string (lock.isHeld() ? "flashing" : "not flashing");
    });
    ASSERT_EQ (otherProgram.getAnswer(), "flashing");

    pump (200);
    const auto linesBefore = sim.getReceivedLines();
    const tulo::test::LogWatcher log;

    actions->upgradeFirmware (*module);
    pump (500);

    ASSERT_EQ (userMessages.size(), 1);
    EXPECT_EQ (userMessages[0], "Firmware not uploaded: Another program is uploading firmware to the kick module with serial 87 on "
                                    + board.getSerialPath() + ". Nothing was sent to it.\nWait until that upload has ended, then try again.");
    EXPECT_TRUE (log.contains ("Actions::Upload refused: another program is uploading to the board at " + board.location));
    EXPECT_FALSE (actions->uploadFirmwareAction.isThreadRunning());
    EXPECT_FALSE (log.getText().contains ("TyCmd::Stop device monitor"));
    EXPECT_FALSE (log.getText().contains ("TyCmd::Upload to:"));
    EXPECT_TRUE (module->isConnected());
    EXPECT_FALSE (module->isChangingFirmware());
    EXPECT_EQ (sim.getReceivedLines(), linesBefore);
    EXPECT_EQ (temporary.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // That program has ended: the board is free.
    otherProgram.end();
    userMessages.clear();
    actions->upgradeFirmware (*module);
    ASSERT_TRUE (pumpUntil ([&] { return module->isConnected() && module->getFirmware() == 7; }));
    EXPECT_TRUE (userMessages.isEmpty());
}

// Where the machine's lock folder cannot serve, the lock is kept in the user's folder and the
// log says so once in the run, and only where it was kept: not for an upload refused because
// another program holds the board there, nor where no folder serves; then the upload goes ahead
// unguarded, and the log says that at each upload.
TEST_F (FirmwareUpload, ALockFolderThatCannotServeIsLoggedOnceAndTheUploadGoesAhead)
{
    auto& sim = plugIn ("88", { "--type", "kick", "--firmware", "5" });

    const TestFolder test;
    const auto absent = test.getFolder().getChildFile ("absent").getFullPathName();
    const auto userFolder = test.getFolder().getChildFile ("tulo-uploads");
    const tulo::test::ScopedEnvironment machine (tulo::UploadLock::folderVariable, absent);
    const tulo::test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", test.getFolder().getFullPathName());
    const EndProgramFirst endProgramFirst { actions };

    startProgram();

    const auto kept = "Actions::Upload lock kept in " + userFolder.getFullPathName()
                    + ", where other users' programs and the user's with another HOME or session do not see it: cannot use " + absent
                    + ": No such file or directory (ENOENT)";
    const auto unguarded = "Actions::Upload not guarded against other programs: cannot make the folder " + userFolder.getFullPathName();

    struct Case
    {
        const char* name;
        bool anotherProgramFlashes, userFolderServes;
        int firmware;
        juce::String keptLine;
    };

    const Case cases[] = {
        { "another program flashes the board", true, true, 0, {} },
        { "the user's folder serves", false, true, 7, kept },
        { "it serves again", false, true, 6, {} },
        { "no folder serves", false, false, 7, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (! c.userFolderServes)
        {
            ASSERT_TRUE (userFolder.deleteRecursively());
            test.write ("tulo-uploads", "a file, where the folder belongs");
        }

        // A flashed board may come back as another module: it is looked up anew.
        ASSERT_TRUE (waitForState ("88", ConnectionState::connected));
        const auto board = findModule ("88")->getDevice();
        std::unique_ptr<tulo::test::HoldingChild> otherProgram;

        if (c.anotherProgramFlashes)
        {
            otherProgram = std::make_unique<tulo::test::HoldingChild> ([board]
            {
                static const tulo::UploadLock lock (board);
                return std::string (lock.isHeld() ? "flashing" : "not flashing");
            });
            ASSERT_EQ (otherProgram->getAnswer(), "flashing");
        }

        const tulo::test::LogWatcher log;
        userMessages.clear();
        actions->uploadFirmware (*findModule ("88"), { "kick", juce::jmax (5, c.firmware) });

        if (c.anotherProgramFlashes)
        {
            ASSERT_EQ (userMessages.size(), 1);
            EXPECT_TRUE (log.contains ("Actions::Upload refused: another program is uploading to the board at " + board.location));
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&]
            {
                const auto* module = findModule ("88");
                return module != nullptr && module->isConnected() && module->getFirmware() == c.firmware;
            }));
            EXPECT_EQ (flashedModule (sim), "kick " + juce::String (c.firmware));
            EXPECT_TRUE (userMessages.isEmpty());
        }

        EXPECT_EQ (log.linesStartingWith ("Actions::Upload lock kept in ").joinIntoString ("\n"), c.keptLine);
        EXPECT_EQ (log.linesStartingWith ("Actions::Upload not guarded against other programs: ").joinIntoString ("\n"),
                   c.userFolderServes ? juce::String() : unguarded);
    }
}

// The board stays in its boot loader, and the listings after the upload show it again: it
// keeps its one module, and its one card.
TEST_F (FirmwareUpload, AFailedUploadLeavesABootLoaderModuleListedOnce)
{
    auto* module = startWithKnownBootLoaderBoard ("86", "kick", { "--upload", "I/O error" });
    ASSERT_NE (module, nullptr);
    const auto location = module->getDevice().location;

    actions->upgradeFirmware (*module);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));
    pump (4 * tulo::TyCmd::DeviceListRunner::listingIntervalMs);
    EXPECT_EQ (findModule ("86"), module);
    EXPECT_TRUE (module->isInLoaderMode());
    EXPECT_FALSE (module->isChangingFirmware());

    int atLocation = 0;
    for (const auto& m : actions->appModel.modules)
        atLocation += m->getDevice().location.equalsIgnoreCase (location) ? 1 : 0;

    EXPECT_EQ (atLocation, 1);
}

// A real board on a (fake) USB bus, no rack: the board tool stand-in refuses to write the
// stand-in firmware onto it, and the user reads its reason, not advice about cables.
TEST_F (FirmwareUpload, ARealBoardThatTheToolRefusesIsToldWhy)
{
    FakeSysfs bus;
    tulo::test::PseudoTerminal pty;
    bus.addRunningTeensy ("1-2", 91, "ttyACM0", pty.getSlavePath());

    // The board monitor starts the board tool from its own thread: the program must be gone
    // before the bus puts the environment back, or setenv races with that start.
    const EndProgramFirst endProgramFirst { actions };

    startProgram();
    const auto serial = FakeSysfs::runningSerial (91);
    ASSERT_TRUE (pumpUntil ([&] { return findModule (serial) != nullptr; }));

    actions->uploadFirmware (*findModule (serial), { "kick", 7 });
    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty() && ! actions->uploadFirmwareAction.isThreadRunning(); }));

    ASSERT_EQ (userMessages.size(), 1);
    EXPECT_TRUE (userMessages[0].startsWith ("Firmware not uploaded: The module was not flashed, and nothing was changed on it: ")) << userMessages[0];
    EXPECT_TRUE (userMessages[0].endsWith (" is a stand-in image for simulated boards, not firmware for a real module")) << userMessages[0];
}

namespace
{
/** A real board on a (fake) USB bus, no rack: a Teensy that reboots into its boot loader when
    asked, PJRC's loader played by a script, and the board tool let to flash the program's
    stand-in images there.
*/
class FakeBusUpload : public FirmwareUpload
{
protected:
    // The board monitor starts the board tool from its own thread: the program must be gone
    // before the bus puts the environment back, or setenv races with that start.
    ~FakeBusUpload() override { actions.reset(); }

    FakeSysfs bus;
    FakeLoader loader;
    tulo::test::ScopedEnvironment standInImages { "TYCMD_FLASH_STAND_IN_IMAGES", "1" };
    FakeTeensy board { bus, loader };
};
} // namespace

// A real board whose loader fails as the board drops off the bus: when the upload ends it is
// not listed at all. Its module leaves the list as the rack is restored, with no port to try.
// For the rest of the run the board is offered the reset to the type its module had whenever it
// shows its boot loader: at that location whatever serial it shows (none, here), or with its
// serial at another location. The type devices.dat keeps for the serial, its first, does not
// decide.
TEST_F (FakeBusUpload, ABoardOffTheBusWhenTheUploadFailsIsOfferedItsResetWheneverItShowsItsBootLoader)
{
    writeKnownDevices (juce::String (FakeTeensy::serial) + ":hihat");
    loader.failWith (1);
    loader.runAtEnd ("rm -r '" + bus.getDevice (FakeTeensy::name).getFullPathName() + "'");
    startProgram();
    ASSERT_TRUE (board.getTerminal().answerHandshake());
    ASSERT_TRUE (waitForState (FakeTeensy::serial, ConnectionState::connected));
    const auto location = findModule (FakeTeensy::serial)->getDevice().location;
    const tulo::test::LogWatcher log;

    actions->upgradeFirmware (*findModule (FakeTeensy::serial));
    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));

    const auto lines = log.lines();
    const auto removed = lines.indexOf ("AppModel::Removing device " + location);
    EXPECT_EQ (findModule (FakeTeensy::serial), nullptr);
    EXPECT_GE (removed, 0);
    EXPECT_LT (removed, lines.indexOf ("TyCmd::Start device monitor"));

    const auto moduleAt = [this] (const juce::String& at) -> tulo::HardwareModule*
    {
        for (const auto& m : actions->appModel.modules)
            if (m->getDevice().location == at)
                return m.get();

        return nullptr;
    };

    const struct
    {
        const char* name;
        const char* busLocation;
        juce::uint32 number;
    } cases[] = {
        { "at its location, without a serial", FakeTeensy::name, FakeSysfs::unprogrammedNumber },
        { "at another location, with its serial", "1-3", FakeTeensy::number },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto at = "usb-" + juce::String (c.busLocation);
        bus.addBootLoaderTeensy (c.busLocation, c.number);

        ASSERT_TRUE (pumpUntil ([&] { return moduleAt (at) != nullptr && moduleAt (at)->isInLoaderMode(); }));
        EXPECT_TRUE (moduleAt (at)->awaitsReset());
        EXPECT_EQ (moduleAt (at)->getKnownType(), "kick");

        ASSERT_TRUE (bus.getDevice (c.busLocation).deleteRecursively());
        ASSERT_TRUE (pumpUntil ([&] { return moduleAt (at) == nullptr; }));
    }

    EXPECT_EQ (userMessages.size(), 1);
}

namespace
{
/** What happens to files of some folders, as the kernel queues it (inotify): in its order,
    each as the file's name and "closed" (a reader let it go) or "deleted".
*/
class FileEvents
{
public:
    FileEvents() : queue (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)) {}
    ~FileEvents() { ::close (queue); }

    bool watch (const juce::File& folder, uint32_t events) const
    {
        return ::inotify_add_watch (queue, folder.getFullPathName().toRawUTF8(), events) >= 0;
    }

    /** What was queued until now. */
    juce::StringArray take() const
    {
        juce::StringArray seen;
        alignas (inotify_event) char buffer[16384];

        for (ssize_t size; (size = ::read (queue, buffer, sizeof (buffer))) > 0;)
        {
            for (auto* at = buffer; at < buffer + size;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (at);
                seen.add (juce::String (event->len > 0 ? event->name : "") + ((event->mask & IN_DELETE) != 0 ? " deleted" : " closed"));
                at += sizeof (inotify_event) + event->len;
            }
        }

        return seen;
    }

private:
    int queue;
};
} // namespace

// The program closes while the board tool flashes a board (the loader waits): the tool is
// ended before the image it reads is removed. The tool lets its program file go as it ends,
// so the kernel's queue of file events shows which came first.
TEST_F (FakeBusUpload, AtShutdownTheBoardToolEndsBeforeItsImageIsRemoved)
{
    loader.makeHang();
    startProgram();
    ASSERT_TRUE (pumpUntil ([&] { return findModule (FakeTeensy::serial) != nullptr; }));

    actions->uploadFirmware (*findModule (FakeTeensy::serial), { "kick", 7 });
    ASSERT_TRUE (tulo::test::waitUntil ([&] { return loader.getHangingPid() > 0; }, 20000));

    const juce::File image (actions->uploadFirmwareAction.getFirmwarePath());
    const auto tool = actions->tyCmd.getExecutable();
    ASSERT_TRUE (image.existsAsFile());

    const FileEvents events;
    ASSERT_TRUE (events.watch (tool.getParentDirectory(), IN_CLOSE_NOWRITE));
    ASSERT_TRUE (events.watch (image.getParentDirectory(), IN_DELETE));

    actions.reset();

    const auto seen = events.take();
    const auto toolEnded = tool.getFileName() + " closed";
    const auto imageRemoved = seen.indexOf (image.getFileName() + " deleted");

    ASSERT_GE (imageRemoved, 0) << seen.joinIntoString (", ");
    EXPECT_GE (seen.indexOf (toolEnded), 0) << seen.joinIntoString (", ");
    EXPECT_EQ (seen.indexOf (toolEnded, false, imageRemoved), -1) << seen.joinIntoString (", ");
}
