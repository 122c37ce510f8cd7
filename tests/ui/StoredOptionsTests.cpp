// A module's stored options as the user edits them on its card, with the window's content as the
// program builds it and a simulated module that records every line it receives.
#include "ui/MainComponent.h"

#include "SimulatedRack.h"
#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;

namespace
{
struct StoredOptions : public testing::Test
{
    StoredOptions()
    {
        sim = &rack.plugIn ("61", { "--type", "kick" });
        EXPECT_TRUE (sim->waitUntilListed());
        main = std::make_unique<MainComponent>();
        main->actions.userMessage = [this] (const juce::String& title, const juce::String&) { messages.add (title); };
        main->setVisible (true);
    }

    tulo::HardwareModule* module() const
    {
        for (auto& m : main->actions.appModel.modules)
            if (m->getDevice().serial == "61")
                return m.get();

        return nullptr;
    }

    /** Connected, its four stored options read back and shown on its card. */
    bool connectedAndShown()
    {
        return pumpUntil ([this]
        {
            auto* m = module();
            auto* card = main->moduleSelectView.getFirstPanel();
            return m != nullptr && m->isConnected() && m->getProperties().getNumProperties() == 4
                   && card != nullptr && card->optionsButton.isVisible();
        }, 20000);
    }

    /** The option writes the module has received so far (after letting late ones arrive). */
    juce::String writesReceived()
    {
        pumpFor (300);
        juce::StringArray writes;

        for (auto& line : sim->getReceivedLines())
            if (line.startsWith ("!eepromW"))
                writes.add (line);

        return writes.joinIntoString (", ");
    }

    static juce::String storedValues (const juce::ValueTree& stored)
    {
        juce::String text;
        for (auto* address : { "0", "2", "3", "4" })
            text << (int) stored[address];
        return text;
    }

    /** What the options page shows: the two switches and the two choices. */
    juce::String shown() const
    {
        auto& p = main->moduleSelectView.getFirstPanel()->optionsPanel;
        return juce::String ((int) p.alwaysLoadFromSdToggle.getToggleState()) + " "
               + juce::String ((int) p.buttonTriggersSoundToggle.getToggleState()) + " "
               + p.xCvCombo.getText() + " / " + p.yCvCombo.getText();
    }

    SimulatedRack rack;
    SimulatedModule* sim = nullptr;
    juce::StringArray messages;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (StoredOptions, AFreshConnectSendsNoWrite)
{
    ASSERT_TRUE (connectedAndShown());
    EXPECT_EQ (writesReceived(), "");
    EXPECT_EQ (shown(), "0 1 X Morph / Y Morph");
}

TEST_F (StoredOptions, AChangedOptionHoldsThroughPagesRefreshesBusyMarksAndReconnects)
{
    ASSERT_TRUE (connectedAndShown());
    auto& card = *main->moduleSelectView.getFirstPanel();
    auto& m = *module();

    card.optionsButton.triggerClick();
    pumpFor (20);
    ASSERT_TRUE (card.optionsPanel.isVisible());
    card.optionsPanel.alwaysLoadFromSdToggle.triggerClick();
    card.optionsPanel.buttonTriggersSoundToggle.triggerClick();
    card.optionsPanel.xCvCombo.setSelectedItemIndex (2);  // as the user picks it: notified later
    card.optionsPanel.yCvCombo.setSelectedItemIndex (1);

    const juce::String written = "!eepromW 0:1, !eepromW 2:0, !eepromW 3:2, !eepromW 4:1";
    const juce::String changed = "1 0 Tune Bipolar / Decay Unipolar";
    ASSERT_EQ (writesReceived(), written);
    EXPECT_EQ (shown(), changed);

    // The module's stored-options tree is what the page shows.
    const auto stored = m.getProperties();
    EXPECT_EQ (storedValues (stored), "1021");

    const std::pair<const char*, std::function<bool()>> steps[] = {
        { "leaving the page and coming back", [&]
          {
              card.optionsButton.triggerClick();
              pumpFor (300);
              card.optionsButton.triggerClick();
              return true;
          } },
        { "a refresh", [&]
          {
              card.refresh();
              return true;
          } },
        { "the busy marks of a bank", [&]
          {
              const auto folder = rack.getFolder().getChildFile ("no presets");
              folder.createDirectory();
              main->actions.loadBankFrom (m, folder);
              return pumpUntil ([&] { return ! main->actions.loadBankAction.isThreadRunning() && ! m.isSendingBankPresets(); }, 10000);
          } },
        { "the busy marks of an upload and the reconnect after it", [&]
          {
              main->actions.uploadFirmware (m, { "kick", 7 });
              return m.isChangingFirmware()
                     && pumpUntil ([&] { return m.isConnected() && ! m.isChangingFirmware() && ! card.spinner.isVisible(); }, 20000);
          } },
        { "a reconnect", [&]
          {
              // No message loop in between: a closed line lets the board monitor find the board
              // back and replace this module with a new one.
              m.disconnect();
              return m.connect() && pumpUntil ([&] { return m.isConnected(); }, 10000);
          } },
    };

    for (auto& [name, step] : steps)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (step());
        EXPECT_EQ (writesReceived(), written);
        EXPECT_EQ (shown(), changed);
    }

    // Read back from the module itself after the reconnects.
    EXPECT_EQ (storedValues (stored), "1021");
}
