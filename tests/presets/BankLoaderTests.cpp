/*
 * Tests the bank loader against a module simulated by a SimulatedRack: a folder of preset files
 * goes into the module slot by slot, and each test checks the lines the simulator received, the
 * progress reported and how the load ended. A test connects through ConnectedModule, writes
 * presets into a TestFolder, and records the load's progress, completion and error in an Outcome
 * through subscribeRecording. It then pumps the message loop until the load completes or stops.
 * Replies from the simulator, or replies fed in through handleResponse, pace the load from slot to
 * slot, and a stop carries a cause, a slot and a file path.
 */
#include "presets/BankLoader.h"
#include "presets/ModelDefinitions.h"

#include "PseudoTerminal.h"
#include "SimulatedRack.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using tulo::BankLoader;

namespace
{
using tulo::test::pumpFor;

// Pumps the message loop until done returns true or the timeout (5000 ms by default) passes, then
// returns without saying which, so each caller asserts its own condition afterwards.
void pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    tulo::test::pumpUntil (done, timeoutMs);
}

/** A module-sim process and the program's module connected to it (kick, firmware 7, parameter
    version 4), with the lines the simulator received gathered as they come.
*/
struct ConnectedModule
{
    // The options go to the simulator process, such as "--reply-delay", "--no-save-reply" or
    // "--hang-up-after". The module is built only after the simulator's serial path exists, from
    // the board the simulator reports.
    explicit ConnectedModule (const juce::StringArray& options = {})
        : sim (rack.plugIn ("1001", options))
    {
        sim.waitForSerialPath();
        module = std::make_unique<tulo::HardwareModule> (juce::ValueTree ("usb-sim-1001"), nullptr, sim.getBoard());
        module->connect();
        pumpUntil ([this] { return module->isConnected(); });
        // The lines are read and dropped, so that later calls return only what a load sent.
        receivedSinceConnect(); // the handshake's "!zdravo"
    }

    /** Every line the simulator reports having received since the last call. */
    juce::StringArray receivedSinceConnect (int settleMs = 300)
    {
        juce::StringArray lines;
        // Pumps first so lines still on their way arrive, then reads lines until none comes within
        // 50 ms.
        pumpFor (settleMs);

        while (auto line = sim.receivedLine (50))
            lines.add (*line);

        return lines;
    }

    // Declared before sim, whose initializer plugs into it, and destroyed after module, which is
    // declared last.
    SimulatedRack rack;
    SimulatedModule& sim;
    std::unique_ptr<tulo::HardwareModule> module;
};

// Writes the version line, the type line, then one "index = value" line per value, each ending in
// CRLF; presetText ("kick", 4, { 7.5f }) gives "4\r\nkick\r\n0 = 7.5\r\n".
std::string presetText (const juce::String& type, int version, std::initializer_list<float> values)
{
    juce::String text;
    text << version << "\r\n" << type << "\r\n";
    int index = 0;
    for (auto v : values)
        text << index++ << " = " << v << "\r\n";
    return text.toStdString();
}

/** A kick preset at parameter version 4 whose 66 values are first, first + 1, ... */
std::string kickPreset (int first)
{
    // Same layout as presetText; with first 100 the lines run "0 = 100" to "65 = 165", which the
    // module receives as "@100 0:100" to "@100 65:165".
    juce::String text ("4\r\nkick\r\n");
    for (int i = 0; i < 66; ++i)
        text << i << " = " << (first + i) << "\r\n";
    return text.toStdString();
}

// Keeps only the "!save" lines, in the order received, so slot order can be checked apart from the
// parameter lines.
juce::StringArray savesIn (const juce::StringArray& lines)
{
    juce::StringArray saves;
    for (auto& l : lines)
        if (l.startsWith ("!save"))
            saves.add (l);
    return saves;
}

// error holds what() of any exception the load ends with; stopped is set only when that exception
// is a BankLoader::Stopped.
struct Outcome
{
    std::vector<BankLoader::Progress> progress;
    bool completed = false;
    juce::String error;
    std::optional<BankLoader::Stopped> stopped;
};

// All three handlers capture outcome by reference, so it must outlive every callback the load can
// still make.
rx::subscription subscribeRecording (rx::observable<BankLoader::Progress> bank, Outcome& outcome)
{
    return bank.subscribe ([&] (const BankLoader::Progress& p) { outcome.progress.push_back (p); },
                           [&] (std::exception_ptr e)
                           {
                               // Rethrown to sort it by type; Stopped is caught first, so it keeps
                               // its cause, slot and path.
                               try { std::rethrow_exception (e); }
                               catch (const BankLoader::Stopped& x) { outcome.error = x.what(); outcome.stopped = x; }
                               catch (const std::exception& x) { outcome.error = x.what(); }
                           },
                           [&] { outcome.completed = true; });
}

// Each test gets a loader over the model definitions folder and a fresh folder for its presets.
struct BankLoaderTest : public ::testing::Test
{
    BankLoader loader { tulo::getModelDefinitionsFolder() };
    TestFolder folder;
};
} // namespace

TEST_F (BankLoaderTest, BankOfThreeGoesOutSlotBySlotPacedOnTheReplies)
{
    ConnectedModule m;
    folder.write ("a.tlo", kickPreset (100));
    // b.tlo is dropped from the bank, so the total is 3 presets and not 4.
    folder.write ("b.tlo", presetText ("snare", 2, { 1.0f }));   // another drum type: not in the bank
    folder.write ("c.tlo", kickPreset (200));
    folder.write ("d.tlo", kickPreset (300));

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);

    // Slot 0 goes out during the subscription; the rest follow the simulator's replies.
    ASSERT_EQ (outcome.progress.size(), 1u);
    EXPECT_EQ (outcome.progress[0], BankLoader::Progress (1, 3));

    pumpUntil ([&] { return outcome.completed; });
    ASSERT_TRUE (outcome.completed) << outcome.error;
    EXPECT_EQ (outcome.progress, (std::vector<BankLoader::Progress> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));

    const auto lines = m.receivedSinceConnect();
    EXPECT_EQ (savesIn (lines), juce::StringArray ({ "!save 0", "!save 1", "!save 2" }));
    // Each preset gives 66 value lines plus its save line: 3 × 67 = 201.
    EXPECT_EQ (lines.size(), 3 * 67);
    EXPECT_EQ (lines[0], "@100 0:100");
    EXPECT_EQ (lines[65], "@100 65:165");
    // Index 66 is "!save 0", so index 67 is the first value of the second preset.
    EXPECT_EQ (lines[67], "@100 0:200");
}

TEST_F (BankLoaderTest, TwentyPresetsFillTheSixteenSlotsWithTheFirstSixteenByName)
{
    ConnectedModule m;

    // Made in an order unlike the names' (nor their reverse), and named so that plain text
    // order would differ too: "Kick 2" comes before "Kick 10".
    for (int step = 0; step < 20; ++step)
    {
        // Since 7 and 20 share no factor, i takes each value from 0 to 19 once; steps 0, 1, 2, 3
        // give 0, 7, 14, 1. File "Kick i+1" holds the single value i.
        const auto i = (step * 7) % 20;
        folder.write ("Kick " + juce::String (i + 1) + ".tlo", presetText ("kick", 4, { (float) i }));
    }

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);
    pumpUntil ([&] { return outcome.completed; }, 10000);

    ASSERT_TRUE (outcome.completed) << outcome.error;
    // The total is 16, the slot count, not the 20 files found.
    EXPECT_EQ (outcome.progress.back(), BankLoader::Progress (16, 16));

    juce::StringArray expected;

    for (int slot = 0; slot < 16; ++slot)
    {
        // Sorted by number, "Kick 1" to "Kick 16" hold 0 to 15, so slot s gets value s.
        expected.add ("@100 0:" + juce::String (slot));
        expected.add ("!save " + juce::String (slot));
    }

    EXPECT_EQ (m.receivedSinceConnect(), expected);
}

// A snare preset alone leaves the bank empty, so completion runs inside subscribe on the thread
// that subscribed, before that thread is joined.
TEST_F (BankLoaderTest, EmptyBankCompletesAtOnceOnTheLoadingThread)
{
    ConnectedModule m;
    folder.write ("s.tlo", presetText ("snare", 2, { 1.0f }));

    Outcome outcome;
    std::thread::id completedOn;
    std::thread loading ([&]
    {
        loader.load (folder.getFolder().getFullPathName(), *m.module)
            .subscribe ([] (const BankLoader::Progress&) {}, {}, [&] { completedOn = std::this_thread::get_id(); });
    });
    const auto loadingId = loading.get_id();
    loading.join();

    EXPECT_EQ (completedOn, loadingId);
    EXPECT_TRUE (savesIn (m.receivedSinceConnect()).isEmpty());
}

TEST_F (BankLoaderTest, TranslationFailureEndsTheBankAtItsSlot)
{
    ConnectedModule m;
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    folder.write ("b.tlo", presetText ("kick", 99, { 2.0f }));   // a version the definitions lack
    folder.write ("c.tlo", presetText ("kick", 4, { 3.0f }));

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);
    pumpUntil ([&] { return outcome.error.isNotEmpty(); });

    EXPECT_EQ (outcome.error, "Patch definition map doesn't have preset version");
    ASSERT_TRUE (outcome.stopped.has_value());
    EXPECT_EQ (outcome.stopped->cause, BankLoader::Stopped::Cause::presetNotSent);
    EXPECT_EQ (outcome.stopped->slot, 1);
    EXPECT_EQ (outcome.stopped->path, folder.getFolder().getChildFile ("b.tlo").getFullPathName());
    EXPECT_FALSE (outcome.completed);
    // Only slot 0 reported progress; the load stopped before anything of slot 1 was sent.
    EXPECT_EQ (outcome.progress, (std::vector<BankLoader::Progress> { { 1, 3 } }));

    // Later replies change nothing.
    m.module->handleResponse ("quadState", "0");
    EXPECT_EQ (savesIn (m.receivedSinceConnect()), juce::StringArray ({ "!save 0" }));
    EXPECT_FALSE (outcome.completed);
}

TEST_F (BankLoaderTest, PresetIsReadAgainWhenItsTurnComes)
{
    // The 300 ms reply delay leaves time to overwrite b.tlo after the load starts but before slot
    // 1 goes out.
    ConnectedModule m { { "--reply-delay", "300" } };
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    const auto second = folder.write ("b.tlo", presetText ("kick", 4, { 2.0f }));

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);
    second.replaceWithText (presetText ("kick", 4, { 7.5f }));
    pumpUntil ([&] { return outcome.completed; });

    ASSERT_TRUE (outcome.completed) << outcome.error;
    // The new value went out, so each file is read when its slot comes up, not when the load
    // starts.
    EXPECT_TRUE (m.receivedSinceConnect().contains ("@100 0:7.5"));
}

TEST_F (BankLoaderTest, OnlyQuadStateRepliesInAnyCaseCount)
{
    ConnectedModule m { { "--no-save-reply" } };
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    folder.write ("b.tlo", presetText ("kick", 4, { 2.0f }));

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);

    // Replies under other names do not advance the load.
    m.module->handleResponse ("quad", "1");
    m.module->handleResponse ("eeprom", "2:0");
    EXPECT_EQ (outcome.progress.size(), 1u);

    // The reply name matches in any letter case.
    m.module->handleResponse ("QUADSTATE", "1");
    EXPECT_EQ (outcome.progress.size(), 2u);
    EXPECT_FALSE (outcome.completed);

    m.module->handleResponse ("quadstate", "2");
    EXPECT_TRUE (outcome.completed);
}

TEST_F (BankLoaderTest, ModuleThatStopsAnsweringEndsTheBankWithTheSlotNamed)
{
    ConnectedModule m { { "--no-save-reply" } };
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    folder.write ("b.tlo", presetText ("kick", 4, { 2.0f }));
    // Shortens the wait for a reply so the test ends quickly.
    loader.setReplyTimeout (300);

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);
    pumpUntil ([&] { return outcome.error.isNotEmpty(); });

    EXPECT_EQ (outcome.error, "The module did not confirm preset slot 0.");
    ASSERT_TRUE (outcome.stopped.has_value());
    EXPECT_EQ (outcome.stopped->cause, BankLoader::Stopped::Cause::noReply);
    EXPECT_EQ (outcome.stopped->slot, 0);
    EXPECT_FALSE (outcome.completed);

    m.module->handleResponse ("quadState", "0"); // too late: nothing more is sent
    EXPECT_EQ (savesIn (m.receivedSinceConnect()), juce::StringArray ({ "!save 0" }));
}

TEST_F (BankLoaderTest, ALineThatClosesMidBankStopsItAtOnceWithTheSlotNamed)
{
    // The handshake's line, preset 0 (66 values and its "save"), then part of preset 1.
    ConnectedModule m { { "--hang-up-after", "100" } };
    folder.write ("a.tlo", kickPreset (100));
    folder.write ("b.tlo", kickPreset (200));
    folder.write ("c.tlo", kickPreset (300));

    Outcome outcome;
    const auto started = juce::Time::getMillisecondCounter();
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);
    pumpUntil ([&] { return outcome.error.isNotEmpty(); }, BankLoader::replyTimeoutMs + 2000);
    const auto elapsed = juce::Time::getMillisecondCounter() - started;

    ASSERT_TRUE (outcome.stopped.has_value()) << outcome.error;
    EXPECT_EQ (outcome.stopped->cause, BankLoader::Stopped::Cause::moduleGone);
    EXPECT_EQ (outcome.stopped->slot, 1);
    EXPECT_EQ (outcome.stopped->path, folder.getFolder().getChildFile ("b.tlo").getFullPathName());
    EXPECT_EQ (outcome.error, "The module's line closed while preset slot 1 was being stored.");
    // Stopping in under half the reply bound shows the stop came from the closed line, not from
    // waiting for a reply.
    EXPECT_LT (elapsed, (juce::uint32) BankLoader::replyTimeoutMs / 2); // not the reply bound
    // Two entries, because slot 1 had begun to go out.
    EXPECT_EQ (outcome.progress, (std::vector<BankLoader::Progress> { { 1, 3 }, { 2, 3 } }));
    EXPECT_FALSE (outcome.completed);
}

TEST_F (BankLoaderTest, AModuleThatIsNotConnectedGetsNothing)
{
    ConnectedModule m;
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    m.module->disconnect();

    Outcome outcome;
    subscribeRecording (loader.load (folder.getFolder().getFullPathName(), *m.module), outcome);

    // The stop arrives during subscribe, before any pumping, and no slot is ever reported.
    ASSERT_TRUE (outcome.stopped.has_value()) << outcome.error;
    EXPECT_EQ (outcome.stopped->cause, BankLoader::Stopped::Cause::moduleGone);
    EXPECT_EQ (outcome.stopped->slot, 0);
    EXPECT_TRUE (outcome.progress.empty());
}

TEST_F (BankLoaderTest, FolderWithAPresetWithoutVersionNumberFailsTheLoad)
{
    ConnectedModule m;
    folder.write ("a.tlo", presetText ("kick", 4, { 1.0f }));
    // A version that is no number makes load itself throw before anything is sent, even though the
    // file names another drum type.
    folder.write ("b.tlo", "four\r\nsnare\r\n0 = 1\r\n");

    EXPECT_ANY_THROW (loader.load (folder.getFolder().getFullPathName(), *m.module));
    EXPECT_TRUE (savesIn (m.receivedSinceConnect()).isEmpty());
}
