#include "FakeSysfs.h"
#include "LogWatcher.h"
#include "PseudoTerminal.h"
#include "RackFixture.h"
#include "TestFolder.h"
#include "firmware/DeviceListRunner.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using tulo::ConnectionState;
using tulo::ViewId;

class DeviceChanges : public RackFixture {};

TEST_F (DeviceChanges, ASerialBoardAtAListedLocationAddsNothing)
{
    plugIn ("41", { "--location", "usb-sim-Case" });
    plugIn ("42", { "--location", "USB-SIM-case" });
    const tulo::test::LogWatcher log;
    startProgram();

    ASSERT_TRUE (pumpUntil ([&] { return log.getText().contains ("Actions::Devices changed. Added 2. Removed 0"); }));
    ASSERT_EQ (actions->appModel.modules.size(), 1u);

    // A later report of the same location adds nothing either.
    std::vector<tulo::BoardDevice> added { rack.getModules()[1]->getBoard() }, removed;
    actions->devicesChanged (added, removed);
    EXPECT_EQ (actions->appModel.modules.size(), 1u);
}

TEST_F (DeviceChanges, AnUnknownBootLoaderBoardIsIgnored)
{
    plugIn ("555", { "--bootloader", "--type", "snare" });
    const tulo::test::LogWatcher log;
    startProgram();

    ASSERT_TRUE (pumpUntil ([&] { return log.getText().contains ("Actions:: device is in HalfKay mode 555"); }));
    EXPECT_FALSE (actions->appModel.hasModules());
    EXPECT_FALSE (log.getText().contains ("Actions:: board is recognised."));
}

TEST_F (DeviceChanges, AKnownBootLoaderBoardIsAddedInLoaderModeWithItsType)
{
    writeKnownDevices ("556:snare");
    plugIn ("556", { "--bootloader", "--type", "kick" });
    const tulo::test::LogWatcher log;
    startProgram();

    bool recognisedWhenPublished = false;
    juce::String typeWhenPublished;
    actions->appModel.getModulesObservable().subscribe ([&] (const tulo::ModuleListEvent& e)
    {
        recognisedWhenPublished = e.second.isRecognised();
        typeWhenPublished = e.second.getKnownType();
    });

    ASSERT_TRUE (waitForState ("556", ConnectionState::loaderMode));
    EXPECT_TRUE (recognisedWhenPublished);
    EXPECT_EQ (typeWhenPublished, juce::String ("snare"));
    EXPECT_TRUE (log.getText().contains ("Actions:: board is recognised."));
    EXPECT_EQ (findModule ("556")->getUpgradeVersion(), 0);
}

TEST_F (DeviceChanges, ANewSerialModuleIsOfferedTheNewestVersion)
{
    plugIn ("61", { "--firmware", "5" });
    startProgram();

    ASSERT_TRUE (waitForState ("61", ConnectionState::connected));
    EXPECT_EQ (findModule ("61")->getUpgradeVersion(), 7);
    EXPECT_EQ (findModule ("61")->getFirmware(), 5);
}

TEST_F (DeviceChanges, TheLogLineCountsAddedAndRemovedBoards)
{
    startProgram();
    const tulo::test::LogWatcher log;

    tulo::BoardDevice loader;
    loader.serial = "unknown";
    loader.interfaces.emplace_back ("HalfKay", "");
    std::vector<tulo::BoardDevice> added { loader, loader }, removed { loader };
    actions->devicesChanged (added, removed);

    EXPECT_EQ (log.countLinesStartingWith ("Actions::Devices changed. Added 2. Removed 1"), 1);
}

TEST_F (DeviceChanges, TheModuleListSwitchesBetweenTheNoModulesAndModulesViews)
{
    startProgram();
    std::vector<ViewId> views;
    actions->getViewObservable().subscribe ([&] (ViewId v) { views.push_back (v); });

    auto& first = plugIn ("71");
    ASSERT_TRUE (waitForState ("71", ConnectionState::connected));
    ASSERT_TRUE (pumpUntil ([&] { return ! views.empty(); }));
    EXPECT_EQ (views, std::vector<ViewId> { ViewId::modules });

    // Adding while another view shows leaves it; removing the last returns to no modules.
    actions->setView (ViewId::help);
    plugIn ("72");
    ASSERT_TRUE (waitForState ("72", ConnectionState::connected));
    rack.getModules().back()->unplug();
    first.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return ! actions->appModel.hasModules() && views.size() == 3; }));
    pump (100);

    EXPECT_EQ (views, (std::vector<ViewId> { ViewId::modules, ViewId::help, ViewId::noModules }));
    EXPECT_EQ (actions->getCurrentView(), ViewId::noModules);
}

TEST_F (DeviceChanges, SettingTheSameViewTwicePublishesTwice)
{
    startProgram();
    int published = 0;
    actions->getViewObservable().subscribe ([&] (ViewId) { ++published; });

    actions->setView (ViewId::help);
    actions->setView (ViewId::help);
    EXPECT_EQ (published, 2);
}

TEST_F (DeviceChanges, StartUpLogsTheVersionShowsNoModulesAndStartsTheMonitor)
{
    const tulo::test::LogWatcher log;
    startProgram();

    EXPECT_EQ (actions->getCurrentView(), ViewId::noModules);
    const auto text = log.getText();
    EXPECT_TRUE (text.contains ("Actions::startup. Version is 0.0.7"));
    EXPECT_GT (text.indexOf ("TyCmd::Start device monitor"), text.indexOf ("Actions::startup. Version is 0.0.7"));
}

TEST (MessageLoop, AnExceptionLeavingAPostedCallDoesNotStopTheProgram)
{
    bool after = false;
    juce::MessageManager::callAsync ([] { throw std::runtime_error ("Unknown model type. x"); });
    juce::MessageManager::callAsync ([&] { after = true; });

    EXPECT_TRUE (RackFixture::pumpUntil ([&] { return after; }));
}

//==============================================================================
// A board that comes back is connected again.

namespace
{
int modulesAt (const tulo::Actions& actions, const juce::String& location)
{
    int count = 0;

    for (const auto& m : actions.appModel.modules)
        if (m->getDevice().location.equalsIgnoreCase (location))
            ++count;

    return count;
}
}

TEST_F (DeviceChanges, AModuleFlashedByAnotherToolComesBackAsTheFlashedModule)
{
    auto& sim = plugIn ("91", { "--type", "kick", "--firmware", "7" });
    startProgram();
    ASSERT_TRUE (waitForState ("91", ConnectionState::connected));
    const auto before = sim.getBoard().getSerialPath();

    // Rebooted into its loader and flashed by hand: it leaves its line, shows "HalfKay" for a
    // while and comes back with a "Serial" interface.
    rack.getFolder().getChildFile (sim.getTag() + ".flash").replaceWithText ("{\"type\": \"snare\", \"firmware\": 5}");

    ASSERT_TRUE (pumpUntil ([&]
    {
        auto* m = findModule ("91");
        return m != nullptr && m->isConnected() && m->getType() == "snare";
    })) << (findModule ("91") != nullptr ? (int) findModule ("91")->getConnectionState() : -1);

    EXPECT_EQ (findModule ("91")->getDevice().getSerialPath(), sim.getBoard().getSerialPath());
    EXPECT_NE (sim.getBoard().getSerialPath(), before);
    pump (600);
    EXPECT_EQ (modulesAt (*actions, sim.getLocation()), 1);
}

TEST_F (DeviceChanges, AModuleRepluggedWithinOneListingIsConnectedAgain)
{
    plugIn ("92", { "--location", "usb-sim-92" });
    startProgram();
    ASSERT_TRUE (waitForState ("92", ConnectionState::connected));
    auto* first = findModule ("92");

    // Unplugged and plugged again between two listings: the listing shows the same location,
    // and the line may even have the same name.
    actions->tyCmd.stopDeviceMonitor();
    rack.getModules().back()->unplug();
    ASSERT_TRUE (pumpUntil ([&] { return first->getConnectionState() == ConnectionState::connecting; }));
    plugIn ("92", { "--location", "usb-sim-92", "--type", "clap" });
    actions->tyCmd.startDeviceMonitor();

    ASSERT_TRUE (pumpUntil ([&]
    {
        auto* m = findModule ("92");
        return m != nullptr && m->isConnected() && m->getType() == "clap";
    }));

    pump (600);
    EXPECT_EQ (modulesAt (*actions, "usb-sim-92"), 1);
}

TEST_F (DeviceChanges, ABoardToolThatCannotStartIsToldOnce)
{
    // Where the tool should be written stands something that is no program and cannot be
    // replaced.
    struct InTheWay
    {
        juce::File tool = tulo::getDataFolder().getChildFile ("tycmd");
        InTheWay()  { tool.deleteRecursively(); tool.getChildFile ("in the way").create(); }
        ~InTheWay() { tool.deleteRecursively(); }  // the next program writes the tool again
    } inTheWay;

    const auto& tool = inTheWay.tool;
    const tulo::test::LogWatcher log;

    startProgram();
    pumpUntil ([&] { return ! userMessages.isEmpty(); }, 5000);
    pump (800);
    actions.reset();

    ASSERT_EQ (userMessages.size(), 1);
    EXPECT_TRUE (userMessages[0].startsWith ("Modules cannot be found: The board tool " + tool.getFullPathName()
                                             + " could not be started (Permission denied)")) << userMessages[0];
    EXPECT_TRUE (userMessages[0].contains (tool.getParentDirectory().getFullPathName()));
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::Couldn't start process"), 1);
    EXPECT_EQ (log.countLinesStartingWith ("TyCmd::List devices failed."), 1);
}

// One board swapped for another at its USB location between two listings: the module list
// loses one module and gains the other in one device change, and the window stays on the
// modules.
TEST_F (DeviceChanges, ABoardSwappedAtItsLocationKeepsTheModulesView)
{
    plugIn ("73", { "--location", "usb-sim-swap" });
    startProgram();
    ASSERT_TRUE (waitForState ("73", ConnectionState::connected));
    ASSERT_TRUE (pumpUntil ([&] { return actions->getCurrentView() == ViewId::modules; }));

    actions->tyCmd.stopDeviceMonitor();
    rack.getModules().back()->unplug();
    plugIn ("74", { "--location", "usb-sim-swap", "--type", "snare" });
    actions->tyCmd.startDeviceMonitor();

    ASSERT_TRUE (waitForState ("74", ConnectionState::connected));
    pump (300);
    EXPECT_EQ (actions->getCurrentView(), ViewId::modules);
    EXPECT_EQ (modulesAt (*actions, "usb-sim-swap"), 1);
}

// Yanked (the simulator killed, its board file left behind) and plugged in again at once, over
// and over: the kernel gives the new line the old one's name, and a listing may show the old
// file in between. Each time the module is connected again, on the new line.
TEST_F (DeviceChanges, AModuleYankedAndPluggedAgainAtOnceIsConnectedEachTime)
{
    auto* sim = &plugIn ("75", { "--type", "hihat" });
    startProgram();
    ASSERT_TRUE (waitForState ("75", ConnectionState::connected));

    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE (round);
        const auto yanked = sim->readBoard()["module"]["pid"];
        sim->signal (SIGKILL);
        sim->waitForExit();
        ASSERT_TRUE (pumpUntil ([&] { return ! findModule ("75")->isConnected(); }));

        // Replugged within about a listing: one listing at least sees the killed one's file.
        pump (tulo::TyCmd::DeviceListRunner::listingIntervalMs + 50);

        // Its own board file, not the one the killed simulator left.
        sim = &rack.plugIn ("75", { "--type", "hihat" });
        const auto board = sim->waitForBoard ([&] (const juce::var& b) { return b["module"]["pid"] != yanked; });
        const auto path = SimulatedModule::serialInterface (board)[1].toString();
        ASSERT_TRUE (path.isNotEmpty());

        EXPECT_TRUE (pumpUntil ([&]
        {
            auto* m = findModule ("75");
            return m != nullptr && m->isConnected() && m->getDevice().getSerialPath() == path;
        }, 10000));
    }

    pump (300);
    EXPECT_EQ (modulesAt (*actions, sim->getLocation()), 1);
}


// A board is listed a moment before its port exists (udev makes the device node a little
// later): it is tried again at each listing and connected as soon as the port is there.
TEST_F (DeviceChanges, ABoardListedBeforeItsPortExistsIsConnectedOnceItDoes)
{
    const auto port = rack.getFolder().getChildFile ("ttyLATE");
    rack.writeBoard ("77-Teensy", "kick", 7, port.getFullPathName());
    const tulo::test::LogWatcher log;
    startProgram();

    ASSERT_TRUE (pumpUntil ([&] { return log.contains ("SerialConnection::connect to " + port.getFullPathName()); }));
    pump (2 * tulo::TyCmd::DeviceListRunner::listingIntervalMs);
    ASSERT_EQ (findModule ("77"), nullptr);

    tulo::test::PseudoTerminal pty;
    ASSERT_TRUE (juce::File (pty.getSlavePath()).createSymbolicLink (port, false));

    ASSERT_TRUE (pty.answerHandshake());
    EXPECT_TRUE (waitForState ("77", ConnectionState::connected));
}

// A simulator killed with SIGKILL leaves its board file behind, naming a pseudo-terminal that
// the kernel has since given to another module. The listing does not show that board, so the
// program never talks to the live module under the dead board's name.
TEST_F (DeviceChanges, AKilledSimulatorsBoardIsNotTakenForTheModuleNowOnItsLine)
{
    auto& live = plugIn ("78");
    auto dead = live.readBoard();
    dead.getDynamicObject()->setProperty ("tag", "79-Teensy");
    dead.getDynamicObject()->setProperty ("location", "usb-sim-79");
    dead.getDynamicObject()->setProperty ("serial", "79");

    pid_t pid = 0;
    char program[] = "/bin/true";
    char* const argv[] = { program, nullptr };
    ASSERT_EQ (::posix_spawn (&pid, program, nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ (::waitpid (pid, nullptr, 0), pid);
    dead["module"].getDynamicObject()->setProperty ("pid", (int) pid);
    SimulatedRack::writeBoardFile (rack.getFolder(), "79-Teensy", dead);

    const tulo::test::LogWatcher log;
    startProgram();
    ASSERT_TRUE (waitForState ("78", ConnectionState::connected));
    pump (3 * tulo::TyCmd::DeviceListRunner::listingIntervalMs);

    EXPECT_EQ (findModule ("79"), nullptr);
    EXPECT_FALSE (log.getText().contains ("usb-sim-79"));

    // One handshake on the live line: its own, under its own name.
    int handshakes = 0;
    for (const auto& line : live.getReceivedLines())
        handshakes += line == "!zdravo" ? 1 : 0;

    EXPECT_EQ (handshakes, 1);
}

// A board that sysfs lists but whose /dev node does not exist (a sandbox that shows /sys but
// not /dev, a node that udev never made) is tried at every listing, quietly: its first failed
// open is logged, then nothing while it stays so, nor while a node stands there that does not
// open either (a socket: ENXIO). Once its port is there it connects, by those tries alone.
TEST_F (DeviceChanges, ABoardWhosePortNeverAppearsIsLoggedOnceAndConnectsWhenItDoes)
{
    // Twenty listings: a board tried whole at each would log a dozen lines every time.
    constexpr int quietSpanMs = 20 * tulo::TyCmd::DeviceListRunner::listingIntervalMs;

    FakeSysfs bus;
    bus.addRunningTeensy ("1-2", 93, "ttyACM0");
    const auto port = bus.getDevFolder().getChildFile ("ttyACM0").getFullPathName();

    // The board monitor starts the board tool from its own thread: the program must be gone
    // before the bus puts the environment back, or setenv races with that start.
    const EndProgramFirst endProgramFirst { actions };

    const auto triedAgainLine = [&] (const juce::String& reason)
    {
        return "AppModel::Port " + port + " of usb-1-2 is not there: " + reason
             + ". It is tried again at every listing; nothing more is logged until that changes.";
    };

    tulo::test::LogWatcher log;
    const auto triedOnce = [&] { return log.countLinesStartingWith ("SerialConnection::connect to " + port) == 1; };
    startProgram();
    ASSERT_TRUE (pumpUntil (triedOnce));
    EXPECT_TRUE (log.contains (triedAgainLine ("No such file or directory (ENOENT)"))) << log.getText();

    log.clear();
    pump (quietSpanMs);
    EXPECT_EQ (log.lines(), juce::StringArray()) << log.lines().size() << " lines";

    // Something at the path that is no serial port either: told once, then quiet again.
    struct Socket
    {
        juce::String path;
        int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        ~Socket() { ::close (fd); ::unlink (path.toRawUTF8()); }
    } socket { port };

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT ((size_t) port.getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, port.toRawUTF8());
    ASSERT_EQ (::bind (socket.fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    ASSERT_TRUE (pumpUntil (triedOnce));
    EXPECT_TRUE (log.contains (triedAgainLine ("No such device or address (ENXIO)"))) << log.getText();
    log.clear();
    pump (quietSpanMs / 2);
    EXPECT_EQ (log.lines(), juce::StringArray()) << log.lines().size() << " lines";

    // The node appears.
    tulo::test::PseudoTerminal pty;
    ASSERT_EQ (::unlink (port.toRawUTF8()), 0);
    ASSERT_TRUE (juce::File (pty.getSlavePath()).createSymbolicLink (juce::File (port), false));

    ASSERT_TRUE (pty.answerHandshake());
    EXPECT_TRUE (waitForState (FakeSysfs::runningSerial (93), ConnectionState::connected));
    EXPECT_EQ (log.countLinesStartingWith ("Actions::Devices changed"), 0);
}

//==============================================================================
// The looking for a port that is not there, at the model: it stops with the board, and adds no
// module while an upload or a bank load has the modules marked.

namespace
{
struct BoardWithoutPort
{
    BoardWithoutPort()
    {
        board.location = "usb-1-4";
        board.model = "Teensy 3.2";
        board.serial = "94";
        board.interfaces = { { "Serial", port.getFullPathName() } };
    }

    /** The node appears: a link to a pseudo-terminal, as udev makes one to the tty. */
    bool appear() { return juce::File (pty.getSlavePath()).createSymbolicLink (port, false); }

    TestFolder folder;
    juce::File port = folder.getFolder().getChildFile ("ttyACM9");
    tulo::test::PseudoTerminal pty;
    tulo::BoardDevice board;
};

constexpr int someListingsMs = 4 * tulo::TyCmd::DeviceListRunner::listingIntervalMs;
} // namespace

TEST (MissingPort, IsNoLongerLookedForOnceTheBoardGoes)
{
    BoardWithoutPort missing;
    tulo::AppModel model;
    ASSERT_EQ (model.addBoard (missing.board), nullptr);

    model.removeBoard (missing.board);
    const tulo::test::LogWatcher log;
    ASSERT_TRUE (missing.appear());
    RackFixture::pump (someListingsMs);

    EXPECT_FALSE (model.hasModules());
    EXPECT_EQ (log.countLinesStartingWith ("SerialConnection::connect to"), 0);
}

TEST (MissingPort, AddsNoModuleWhileTheModulesAreMarkedBusy)
{
    for (const auto mark : { &tulo::AppModel::setChangingFirmware, &tulo::AppModel::setSendingBankPresets })
    {
        BoardWithoutPort missing;
        tulo::AppModel model;
        ASSERT_EQ (model.addBoard (missing.board), nullptr);

        (model.*mark) (true);
        ASSERT_TRUE (missing.appear());
        RackFixture::pump (someListingsMs);
        EXPECT_FALSE (model.hasModules());

        (model.*mark) (false);
        EXPECT_TRUE (RackFixture::pumpUntil ([&] { return model.hasModules(); }));
    }
}
