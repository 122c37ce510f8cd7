#include "LogWatcher.h"
#include "RackFixture.h"

using tulo::ConnectionState;

namespace
{
/** Records the busy mark of every module's state tree as it changes. */
struct MarkRecorder : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property.toString() == "sendingBankPresets")
        {
            changes.add (tree.getType().toString() + "=" + tree[property].toString());
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        }
    }

    juce::StringArray changes;
    bool onMessageThread = true;
};
}

class BankLoad : public RackFixture {};

TEST_F (BankLoad, AFolderWithoutPresetsSetsAndClearsTheMarksAndRestartsTheMonitor)
{
    plugIn ("95", { "--type", "kick" });
    plugIn ("96", { "--type", "snare" });
    startProgram();
    ASSERT_TRUE (waitForState ("95", ConnectionState::connected));
    ASSERT_TRUE (waitForState ("96", ConnectionState::connected));

    MarkRecorder marks;
    for (auto& m : actions->appModel.modules)
        m->state.addListener (&marks);

    const auto folder = rack.getFolder().getChildFile ("empty bank");
    folder.createDirectory();
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (*findModule ("95"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return marks.changes.size() == 4 && ! actions->loadBankAction.isThreadRunning(); }));
    pump (50);

    EXPECT_EQ (marks.changes, juce::StringArray ({ "usb-sim-95=1", "usb-sim-96=1", "usb-sim-95=0", "usb-sim-96=0" }));
    EXPECT_TRUE (marks.onMessageThread);
    EXPECT_EQ (actions->lastPresetFolder, folder.getFullPathName());

    const auto text = log.getText();
    EXPECT_TRUE (text.contains ("Actions::Load presets from " + folder.getFullPathName()));
    const auto stopped = text.indexOf ("TyCmd::Stop device monitor");
    EXPECT_GE (stopped, 0);
    EXPECT_GT (text.indexOf (stopped, "TyCmd::Start device monitor"), stopped);
    EXPECT_TRUE (userMessages.isEmpty());

    for (auto& m : actions->appModel.modules)
        m->state.removeListener (&marks);
}

TEST_F (BankLoad, AnExceptionInTheJobClearsTheMarksRestartsTheMonitorAndTellsTheUser)
{
    plugIn ("97", { "--type", "kick" });
    startProgram();
    ASSERT_TRUE (waitForState ("97", ConnectionState::connected));

    // A module that is not (or no longer) in the list makes the job throw.
    tulo::BoardDevice gone;
    gone.location = "usb-sim-gone";
    tulo::HardwareModule stray (juce::ValueTree ("usb-sim-gone"), nullptr, gone);

    MarkRecorder marks;
    findModule ("97")->state.addListener (&marks);
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (stray, rack.getFolder());

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty() && ! actions->loadBankAction.isThreadRunning(); }));

    EXPECT_EQ (marks.changes, juce::StringArray ({ "usb-sim-97=1", "usb-sim-97=0" }));
    EXPECT_TRUE (log.getText().contains ("Actions::Bank load failed: "));
    EXPECT_GT (log.getText().lastIndexOf ("TyCmd::Start device monitor"), log.getText().indexOf ("TyCmd::Stop device monitor"));
    EXPECT_TRUE (userMessages[0].startsWith ("Bank not loaded"));

    findModule ("97")->state.removeListener (&marks);
}

namespace
{
juce::File writeBank (const juce::File& folder, std::initializer_list<std::pair<const char*, int>> presets)
{
    folder.createDirectory();

    for (const auto& [name, version] : presets)
        folder.getChildFile (name).replaceWithText (juce::String (version) + "\r\nkick\r\n0 = 1.5\r\n1 = 2\r\n");

    return folder;
}

juce::StringArray savesOf (SimulatedModule& module)
{
    juce::StringArray saves;
    for (const auto& line : module.getReceivedLines())
        if (line.startsWith ("!save"))
            saves.add (line);
    return saves;
}
} // namespace

TEST_F (BankLoad, ABankIsWrittenSlotBySlotThenTheMarksClearAndTheMonitorRestarts)
{
    auto& kick = plugIn ("98", { "--type", "kick" });
    startProgram();
    ASSERT_TRUE (waitForState ("98", ConnectionState::connected));

    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 }, { "b.tlo", 4 } });
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (*findModule ("98"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! findModule ("98")->isSendingBankPresets() && savesOf (kick).size() == 2; }));
    EXPECT_EQ (savesOf (kick), juce::StringArray ({ "!save 0", "!save 1" }));
    EXPECT_TRUE (kick.getReceivedLines().contains ("@100 0:1.5"));
    EXPECT_GT (log.getText().lastIndexOf ("TyCmd::Start device monitor"), log.getText().indexOf ("BankLoader::Sending "));
    EXPECT_TRUE (userMessages.isEmpty());
}

TEST_F (BankLoad, AFailingPresetStopsTheBankAndTheUserIsToldWhichSlot)
{
    auto& kick = plugIn ("99", { "--type", "kick" });
    startProgram();
    ASSERT_TRUE (waitForState ("99", ConnectionState::connected));

    // The second preset names a parameter version that the definitions lack.
    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 }, { "b.tlo", 42 }, { "c.tlo", 4 } });
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (*findModule ("99"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));
    pump (300);

    EXPECT_TRUE (userMessages[0].contains ("slot 1 was not written")) << userMessages[0];
    EXPECT_FALSE (findModule ("99")->isSendingBankPresets());
    EXPECT_EQ (savesOf (kick), juce::StringArray ({ "!save 0" }));
    EXPECT_TRUE (log.getText().contains ("Actions::Bank load failed: "));
    EXPECT_GT (log.getText().lastIndexOf ("TyCmd::Start device monitor"), log.getText().indexOf ("TyCmd::Stop device monitor"));
}
