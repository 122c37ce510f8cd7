// A flash that fails after the board went to its boot loader, the most common failure on a real
// board, as the window meets it: the program's own content and actions, the board tool stand-in
// on a fake sysfs tree, a board that reboots into its boot loader when asked and comes back once
// an image is written, and a loader that fails the first time.
#include "ui/MainComponent.h"

#include "FakeTeensy.h"
#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::ModuleSummaryPanel;

namespace
{
struct BootLoaderRecovery : public testing::Test
{
    BootLoaderRecovery()
    {
        // An earlier run knew the board as a hihat; the module runs a kick now.
        devicesFile.getParentDirectory().createDirectory();
        devicesFile.replaceWithText (juce::String (FakeTeensy::serial) + ":hihat");

        main = std::make_unique<MainComponent>();
        main->setVisible (true);
        main->actions.userMessage = [this] (const juce::String& title, const juce::String& text) { messages.add (title + ": " + text); };
    }

    ~BootLoaderRecovery() override
    {
        // Before the environment goes back: the board monitor starts the tool meanwhile.
        main.reset();
        devicesFile.deleteFile();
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

    const juce::File devicesFile = tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
    FakeSysfs bus;
    FakeLoader loader;
    ScopedEnvironment standInImages { "TYCMD_FLASH_STAND_IN_IMAGES", "1" };
    FakeTeensy board { bus, loader };
    std::unique_ptr<MainComponent> main;
    juce::StringArray messages;
};
} // namespace

// The user uploads another type from the firmware page; the loader fails with the board in its
// boot loader. The card at once offers the reset to the type the module had, no cover over it.
// A reset that fails as well leaves the same card; the next one flashes the board, with no replug.
TEST_F (BootLoaderRecovery, TheCardOffersTheResetAndItsResetFlashesTheBoard)
{
    loader.failWith (1);
    ASSERT_TRUE (board.getTerminal().answerHandshake());
    auto* card = waitForCard ("BD");
    ASSERT_NE (card, nullptr);
    auto* module = card->getModule();

    card->toggleFirmwareView();
    card->firmwareSelector.typeCombo.setSelectedItemIndex (1); // Snare
    card->firmwareSelector.versionCombo.setSelectedItemIndex (1); // 5
    card->upgradeButtonClicked();
    EXPECT_TRUE (pumpUntil ([&] { return card->spinner.isVisible(); }, 3000));

    LogWatcher log;
    ASSERT_TRUE (pumpUntil ([&] { return ! messages.isEmpty(); }, 30000));
    EXPECT_TRUE (messages[0].contains ("error writing to Teensy")) << messages[0];

    // The card offers the reset at once; the board monitor, running again, then finds the
    // board in its boot loader, and the card stays as it is.
    const auto expectResetCard = [&]
    {
        EXPECT_EQ (waitForCard ("Reset to kick", 3000), card) << card->titleLabel.getText();
        EXPECT_EQ (card->getModule(), module);
        EXPECT_TRUE (module->isInLoaderMode());
        EXPECT_FALSE (module->isChangingFirmware());
        EXPECT_FALSE (card->spinner.isVisible());
        EXPECT_TRUE (card->upgradeButton.isVisible());
        EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");

        EXPECT_TRUE (pumpUntil ([&] { return log.contains ("Actions:: board is recognised."); }, 20000));
        pumpFor (50);
        EXPECT_EQ (main->moduleSelectView.getPanels(), std::vector<ModuleSummaryPanel*> { card });
        EXPECT_EQ (card->getModule(), module);
        EXPECT_EQ (card->titleLabel.getText(), "Reset to kick");
    };

    // Under the cover like any upload, naming the type it flashes.
    const auto reset = [&]
    {
        log.clear();
        card->upgradeButtonClicked();
        EXPECT_TRUE (log.contains ("Actions:: reset firmware to original type : kick"));
        EXPECT_TRUE (log.getText().contains ("Actions::Upload firmware to kick from "));
        EXPECT_TRUE (pumpUntil ([&] { return card->spinner.isVisible(); }, 3000));
    };

    expectResetCard();

    reset();
    ASSERT_TRUE (pumpUntil ([&] { return messages.size() == 2; }, 30000));
    expectResetCard();

    loader.failWith (0);
    reset();
    ASSERT_TRUE (board.getTerminal().answerHandshake (30000));
    EXPECT_TRUE (loader.hasFlashed());
    EXPECT_NE (waitForCard ("BD"), nullptr);
    EXPECT_EQ (messages.size(), 2);
}
