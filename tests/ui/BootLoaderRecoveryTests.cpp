// A board in its boot loader as the window meets it: the program's own content and actions, the
// board tool stand-in on a fake sysfs tree, a board that shows what a real Teensy shows (its
// serial in hexadecimal and its HID usage in its boot loader), that reboots into its boot loader
// when asked and comes back once an image is written, and a loader that can be made to fail.
#include "ui/MainComponent.h"
#include "app/DevicesFile.h"

#include "FakeTeensy.h"
#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::ModuleSummaryPanel;

namespace
{
struct BootLoaderRecovery : public testing::Test
{
    ~BootLoaderRecovery() override
    {
        // Before the environment goes back: the board monitor starts the tool meanwhile.
        main.reset();
        devicesFile.deleteFile();
    }

    /** Starts the program on the bus with the board, devices.dat holding knownAs for it. */
    void start (const juce::String& knownAs, FakeTeensy::Behaviour behaviour = {})
    {
        devicesFile.getParentDirectory().createDirectory();
        devicesFile.replaceWithText (juce::String (FakeTeensy::serial) + ":" + knownAs);

        board = std::make_unique<FakeTeensy> (bus, loader, behaviour);
        main = std::make_unique<MainComponent>();
        main->setVisible (true);
        main->actions.userMessage = [this] (const juce::String& title, const juce::String& text) { messages.add (title + ": " + text); };
    }

    /** The first card once it shows that title. */
    ModuleSummaryPanel* waitForCard (const juce::String& title, int boundMs = 20000)
    {
        ModuleSummaryPanel* card = nullptr;
        pumpUntil ([&]
        {
            card = main->moduleSelectView.getFirstPanel();
            return card != nullptr && card->titleLabel.getText() == title;
        }, boundMs);

        return card != nullptr && card->titleLabel.getText() == title ? card : nullptr;
    }

    /** Uploads another type from the card's firmware page. */
    void uploadSnare5 (ModuleSummaryPanel& card)
    {
        card.toggleFirmwareView();
        card.firmwareSelector.typeCombo.setSelectedItemIndex (1); // Snare
        card.firmwareSelector.versionCombo.setSelectedItemIndex (1); // 5
        card.upgradeButtonClicked();
        EXPECT_TRUE (pumpUntil ([&] { return card.spinner.isVisible(); }, 3000));
    }

    /** Resets from the card, under the cover like any upload, naming the type it flashes. */
    void reset (ModuleSummaryPanel& card, const juce::String& type)
    {
        LogWatcher log;
        card.upgradeButtonClicked();
        EXPECT_TRUE (log.contains ("Actions:: reset firmware to original type : " + type));
        EXPECT_TRUE (log.getText().contains ("Actions::Upload firmware to " + type + " from "));
        EXPECT_TRUE (pumpUntil ([&] { return card.spinner.isVisible(); }, 3000));
    }

    /** The card stands for its module in its boot loader and offers its reset, no cover over it. */
    void expectResetCard (ModuleSummaryPanel* card, const juce::String& type)
    {
        ASSERT_NE (card, nullptr);
        EXPECT_EQ (card->titleLabel.getText(), "Reset to " + type);
        EXPECT_TRUE (card->getModule()->isInLoaderMode());
        EXPECT_FALSE (card->getModule()->isChangingFirmware());
        EXPECT_FALSE (card->spinner.isVisible());
        EXPECT_TRUE (card->upgradeButton.isVisible());
        EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");
    }

    /** What devices.dat holds now, a line each. */
    juce::StringArray knownDevices() const
    {
        tulo::DevicesFile::Devices devices;
        tulo::DevicesFile::read (devicesFile, devices);

        juce::StringArray lines;
        for (const auto& [serial, type] : devices)
            lines.add (serial + ":" + type);

        return lines;
    }

    const juce::File devicesFile = tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
    FakeSysfs bus;
    FakeLoader loader;
    ScopedEnvironment standInImages { "TYCMD_FLASH_STAND_IN_IMAGES", "1" };
    std::unique_ptr<FakeTeensy> board;
    std::unique_ptr<MainComponent> main;
    juce::StringArray messages;
};
} // namespace

// The user uploads another type from the firmware page; the loader fails with the board in its
// boot loader. The card at once offers the reset to the type the module had, and the window says
// so. A reset that fails as well leaves the same card; the next one flashes the board, with no
// replug.
TEST_F (BootLoaderRecovery, TheCardOffersTheResetAndItsResetFlashesTheBoard)
{
    // An earlier run knew the board as a hihat; the module runs a kick now.
    start ("hihat");
    loader.failWith (1);
    ASSERT_TRUE (board->getTerminal().answerHandshake());
    auto* card = waitForCard ("BD");
    ASSERT_NE (card, nullptr);
    auto* module = card->getModule();

    uploadSnare5 (*card);

    LogWatcher log;
    ASSERT_TRUE (pumpUntil ([&] { return ! messages.isEmpty(); }, 30000));
    EXPECT_TRUE (messages[0].contains ("error writing to Teensy")) << messages[0];
    EXPECT_TRUE (messages[0].contains ("Its card now offers \"Reset to kick\": press Reset there")) << messages[0];
    EXPECT_FALSE (messages[0].contains ("upload again")) << messages[0];

    // The card offers the reset at once; the board monitor, running again, then finds the
    // board in its boot loader, and the card stays as it is.
    const auto expectSameResetCard = [&]
    {
        EXPECT_EQ (waitForCard ("Reset to kick", 3000), card) << card->titleLabel.getText();
        EXPECT_EQ (card->getModule(), module);
        expectResetCard (card, "kick");

        EXPECT_TRUE (pumpUntil ([&] { return log.contains ("Actions:: board is recognised."); }, 20000));
        pumpFor (50);
        EXPECT_EQ (main->moduleSelectView.getPanels(), std::vector<ModuleSummaryPanel*> { card });
        EXPECT_EQ (card->getModule(), module);
        EXPECT_EQ (card->titleLabel.getText(), "Reset to kick");
    };

    expectSameResetCard();

    log.clear();
    reset (*card, "kick");
    ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 2; }, 30000));
    expectSameResetCard();

    loader.failWith (0);
    reset (*card, "kick");
    ASSERT_TRUE (board->getTerminal().answerHandshake (30000));
    EXPECT_TRUE (loader.hasFlashed());
    EXPECT_NE (waitForCard ("BD"), nullptr);
    EXPECT_EQ (messages.size(), 2);
}

// A board whose flash was cut short in an earlier run sits in its boot loader when the program
// starts. It is known by the serial it shows running, which it also shows there: its card offers
// the reset, and the reset flashes it. The board stays one line of devices.dat.
TEST_F (BootLoaderRecovery, ABoardKnownByItsRunningSerialFoundInItsBootLoaderIsResetByItsCard)
{
    FakeTeensy::Behaviour inBootLoader;
    inBootLoader.startsInBootLoader = true;
    start ("kick", inBootLoader);

    auto* card = waitForCard ("Reset to kick");
    expectResetCard (card, "kick");
    ASSERT_NE (card, nullptr);

    reset (*card, "kick");
    ASSERT_TRUE (board->getTerminal().answerHandshake (30000));
    EXPECT_TRUE (loader.hasFlashed());
    EXPECT_FALSE (board->sawBootLoaderRequest());
    EXPECT_NE (waitForCard ("BD"), nullptr);
    EXPECT_TRUE (messages.isEmpty()) << messages.joinIntoString ("\n");
    EXPECT_EQ (knownDevices(), juce::StringArray { juce::String (FakeTeensy::serial) + ":kick" });
}

// The listing that follows a failed upload fails (the board tool exits with a status of 1 once):
// it says nothing of the board, which is listed again within the upload's bound, and its card
// offers the reset to the type the module had, not to devices.dat's first type for its serial.
TEST_F (BootLoaderRecovery, AFailedUploadWhoseClosingListingFailsStillEndsOnTheResetCard)
{
    start ("hihat");
    loader.failWith (1);

    // As the loader ends, the board tool is swapped for one that fails a listing and puts the
    // real one back.
    const auto tool = main->actions.tyCmd.getExecutable().getFullPathName();
    loader.runAtEnd ("t='" + tool + "'; mv \"$t\" \"$t.real\" && printf '#!/bin/sh\\nmv \"%s.real\" \"%s\"\\nexit 1\\n' \"$t\" \"$t\" > \"$t\""
                     " && chmod +x \"$t\"");

    ASSERT_TRUE (board->getTerminal().answerHandshake());
    auto* card = waitForCard ("BD");
    ASSERT_NE (card, nullptr);
    auto* module = card->getModule();
    LogWatcher log;

    uploadSnare5 (*card);
    ASSERT_TRUE (pumpUntil ([&] { return ! messages.isEmpty(); }, 30000));

    EXPECT_TRUE (log.contains ("TyCmd::List devices: the board tool exited with status 1")) << log.getText();
    EXPECT_FALSE (juce::File (tool + ".real").exists());
    EXPECT_EQ (waitForCard ("Reset to kick", 3000), card);
    EXPECT_EQ (card->getModule(), module);
    expectResetCard (card, "kick");
    EXPECT_TRUE (messages[0].contains ("Its card now offers \"Reset to kick\"")) << messages[0];
}
