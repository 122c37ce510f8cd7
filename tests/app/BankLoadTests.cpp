/*
 * Drives bank loads against simulated modules in a rack and checks what the user, the log and each
 * module see. Each test plugs in modules, starts the program, calls loadBankFrom and pumps the
 * message loop until the load has ended. The checks cover the busy mark on each module's state
 * tree, set and cleared on the message thread, and the device monitor stopped and later started
 * again. They also cover the saves a module received and the one message the user is given on
 * failure.
 */
#include "LogWatcher.h"
#include "RackFixture.h"

using tulo::ConnectionState;

namespace
{
/** Records the busy mark of every module's state tree as it changes. */
struct MarkRecorder : juce::ValueTree::Listener
{
    // Only changes of the busy mark count; each is recorded as the tree's type and the new value,
    // so setting it on the module at usb-sim-95 gives usb-sim-95=1.
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
    {
        if (property.toString() == "sendingBankPresets")
        {
            changes.add (tree.getType().toString() + "=" + tree[property].toString());
            // Stays false from the first change seen off the message thread onward.
            onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        }
    }

    juce::StringArray changes;
    bool onMessageThread = true;
};
}

class BankLoad : public RackFixture {};

TEST_F (BankLoad, AFolderWithoutPresetsSetsAndClearsTheMarksRestartsTheMonitorAndTellsTheUser)
{
    // Two modules of different types, with the bank loaded onto the kick one.
    plugIn ("95", { "--type", "kick" });
    plugIn ("96", { "--type", "snare" });
    startProgram();
    ASSERT_TRUE (waitForState ("95", ConnectionState::connected));
    ASSERT_TRUE (waitForState ("96", ConnectionState::connected));

    MarkRecorder marks;
    // Every module is watched, not only the one loaded: the expected list shows the mark set on
    // both and then cleared on both.
    for (auto& m : actions->appModel.modules)
        m->state.addListener (&marks);

    const auto folder = rack.getFolder().getChildFile ("empty bank");
    // The only preset is a snare one, so the kick module at 95 finds none to send.
    folder.getChildFile ("Snare 1.tlo").replaceWithText ("2\nsnare\n0 = 1\n");
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (*findModule ("95"), folder);

    // Four changes are one set and one clear per module; the short pump after lets any extra
    // change show up in the list.
    ASSERT_TRUE (pumpUntil ([&] { return marks.changes.size() == 4 && ! actions->loadBankAction.isThreadRunning(); }));
    pump (50);

    EXPECT_EQ (marks.changes, juce::StringArray ({ "usb-sim-95=1", "usb-sim-96=1", "usb-sim-95=0", "usb-sim-96=0" }));
    EXPECT_TRUE (marks.onMessageThread);
    EXPECT_EQ (actions->lastPresetFolder, folder.getFullPathName());

    const auto text = log.getText();
    EXPECT_TRUE (text.contains ("Actions::Load presets from " + folder.getFullPathName()));
    const auto stopped = text.indexOf ("TyCmd::Stop device monitor");
    EXPECT_GE (stopped, 0);
    // Searching from where the stop was logged proves the monitor was started again after it.
    EXPECT_GT (text.indexOf (stopped, "TyCmd::Start device monitor"), stopped);
    EXPECT_EQ (userMessages, juce::StringArray ("Bank not loaded: No kick presets in " + folder.getFullPathName()
                                                + ".\nChoose a folder of .tlo preset files made for a kick module."));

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

    // The module that is listed still has its mark set and cleared, though the job failed at once.
    EXPECT_EQ (marks.changes, juce::StringArray ({ "usb-sim-97=1", "usb-sim-97=0" }));
    EXPECT_TRUE (log.getText().contains ("Actions::Bank load failed: "));
    EXPECT_GT (log.getText().lastIndexOf ("TyCmd::Start device monitor"), log.getText().indexOf ("TyCmd::Stop device monitor"));
    EXPECT_TRUE (userMessages[0].startsWith ("Bank not loaded"));

    findModule ("97")->state.removeListener (&marks);
}

namespace
{
// Writes each preset with CRLF line ends: its version, the kick type, then one line per value with
// value i = i + 1.5, so the default two values give 0 = 1.5 and 1 = 2.5.
juce::File writeBank (const juce::File& folder, std::initializer_list<std::pair<const char*, int>> presets, int values = 2)
{
    folder.createDirectory();

    for (const auto& [name, version] : presets)
    {
        juce::String text;
        text << version << "\r\nkick\r\n";

        for (int i = 0; i < values; ++i)
            text << i << " = " << (i + 1.5f) << "\r\n";

        folder.getChildFile (name).replaceWithText (text);
    }

    return folder;
}

/** How the messages name a module: drum type, serial and port. */
juce::String moduleName (const juce::String& serial, SimulatedModule& module)
{
    // Matches the wording the messages use; the port is the simulator's serial path.
    return "the kick module with serial " + serial + " on " + module.getBoard().getSerialPath();
}

// The save lines a module received, in the order they came.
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

    // Two presets of version 4 fill slots 0 and 1, in the order the expected saves list them.
    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 }, { "b.tlo", 4 } });
    const tulo::test::LogWatcher log;

    actions->loadBankFrom (*findModule ("98"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! findModule ("98")->isSendingBankPresets() && savesOf (kick).size() == 2; }));
    EXPECT_EQ (savesOf (kick), juce::StringArray ({ "!save 0", "!save 1" }));
    // The values written by writeBank come through as these two lines.
    EXPECT_TRUE (kick.getReceivedLines().contains ("@100 0:1.5"));
    EXPECT_TRUE (kick.getReceivedLines().contains ("@100 1:2.5"));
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
    // The pause gives a third save time to arrive; only the save of slot 0 is expected, so c.tlo
    // is never sent.
    pump (300);

    // Slots are numbered as the module and the log number them; the module is named.
    EXPECT_TRUE (userMessages[0].startsWith ("Bank not loaded: Slot 1 (b.tlo) of " + moduleName ("99", kick) + " was not written: "))
        << userMessages[0];
    EXPECT_TRUE (userMessages[0].contains ("Patch definition map doesn't have preset version")) << userMessages[0];
    EXPECT_TRUE (userMessages[0].contains (" Slot 0 was written.\nMend that preset file or take it out of the folder")) << userMessages[0];
    EXPECT_FALSE (findModule ("99")->isSendingBankPresets());
    EXPECT_EQ (savesOf (kick), juce::StringArray ({ "!save 0" }));
    EXPECT_TRUE (log.getText().contains ("Actions::Bank load failed: "));
    EXPECT_GT (log.getText().lastIndexOf ("TyCmd::Start device monitor"), log.getText().indexOf ("TyCmd::Stop device monitor"));
}

TEST_F (BankLoad, APresetThatDoesNotReadSendsNothingAndNamesTheFileAndLine)
{
    auto& kick = plugIn ("94", { "--type", "kick" });
    startProgram();
    ASSERT_TRUE (waitForState ("94", ConnectionState::connected));

    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 } });
    const auto bad = folder.getChildFile ("b.tlo");
    // The fourth line of the file is 1 = abc; the message quotes it without spaces.
    bad.replaceWithText ("4\nkick\n0 = 1.5\n1 = abc\n2 = 2.5\n");

    actions->loadBankFrom (*findModule ("94"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty() && ! findModule ("94")->isSendingBankPresets(); }));
    pump (300);

    EXPECT_EQ (userMessages[0], "Bank not loaded: Nothing was sent to " + moduleName ("94", kick) + ". Line 4 of "
                                    + bad.getFullPathName() + " does not read as \"index = number\": \"1=abc\"\n"
                                    "Mend that preset file or take it out of the folder, then load the bank again.");
    // Not even the good a.tlo was saved, so every file is read before anything goes to the module.
    EXPECT_TRUE (savesOf (kick).isEmpty());
}

TEST_F (BankLoad, AModuleUnpluggedMidBankStopsItAtOnceAndTheUserIsTold)
{
    // The handshake and option reads, preset 0 (66 values and its "save"), then part of preset 1.
    auto& kick = plugIn ("93", { "--type", "kick", "--hang-up-after", "100" });
    startProgram();
    ASSERT_TRUE (waitForState ("93", ConnectionState::connected));
    const auto name = moduleName ("93", kick);

    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 }, { "b.tlo", 4 }, { "c.tlo", 4 } }, 66);
    const auto started = juce::Time::getMillisecondCounter();
    actions->loadBankFrom (*findModule ("93"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));
    // The message comes in under half the reply timeout: a closed line ends the load without
    // waiting for a reply.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, (juce::uint32) tulo::BankLoader::replyTimeoutMs / 2);

    EXPECT_EQ (userMessages[0], "Bank not loaded: Slot 1 (b.tlo) was not written: " + name + " went away (its line closed). "
                                "Slot 0 was written.\nPlug it in again, wait until it shows as connected, then load the bank again.");
    // An unplugged module may already be out of the list, so a missing module counts as done too.
    EXPECT_TRUE (pumpUntil ([&] { return findModule ("93") == nullptr || ! findModule ("93")->isSendingBankPresets(); }));
}

// The last "save" goes out and is never answered: the module may well have stored it, so the
// user is told that it was not confirmed, and which slots were.
TEST_F (BankLoad, ASaveThatIsNeverConfirmedIsToldAsUnconfirmed)
{
    auto& kick = plugIn ("92", { "--type", "kick", "--no-save-reply-from", "2" });
    startProgram();
    ASSERT_TRUE (waitForState ("92", ConnectionState::connected));
    // A short reply timeout keeps the wait for the unanswered save of slot 2 brief.
    actions->bankLoader.setReplyTimeout (500);

    const auto folder = writeBank (rack.getFolder().getChildFile ("bank"), { { "a.tlo", 4 }, { "b.tlo", 4 }, { "c.tlo", 4 } });
    actions->loadBankFrom (*findModule ("92"), folder);

    ASSERT_TRUE (pumpUntil ([&] { return ! userMessages.isEmpty(); }));
    // Confirmed slots are given as a range, 0 to 1 here.
    EXPECT_EQ (userMessages[0], "Bank not loaded: Slot 2 (c.tlo) was not confirmed by " + moduleName ("92", kick)
                                    + ": its preset was sent, but the module did not answer that it stored it. Slots 0 to 1 were "
                                      "confirmed.\nCheck the module's USB cable, wait until it shows as connected, then load the bank again.");
    // All three saves went out, the last one unanswered.
    EXPECT_TRUE (pumpUntil ([&] { return savesOf (kick).size() == 3; }));
    EXPECT_FALSE (findModule ("92")->isSendingBankPresets());
}
