#include "LogWatcher.h"
#include "RackFixture.h"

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
