// The module card against real modules: on a pseudo-terminal that the test plays, or in loader mode.
#include "ui/ModuleSummaryPanel.h"

#include "app/Actions.h"

#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::ModuleSummaryPanel;
using tulo::SummaryViewId;

namespace
{
// Each case builds a fresh card through newCard, so page state from an earlier case cannot carry
// over.
struct CardTest : public testing::Test
{
    CardTest()
    {
        // Only message titles are kept, and the reset test compares them exactly.
        actions.userMessage = [this] (const juce::String& title, const juce::String&) { messages.add (title); };
        newCard();
    }

    // Replacing the unique_ptr destroys the previous card, which is why every test detaches the
    // card from its module before the next newCard.
    void newCard()
    {
        card = std::make_unique<ModuleSummaryPanel>();
        card->setActions (&actions);
        card->setSize (ModuleSummaryPanel::width, ModuleSummaryPanel::height);
    }

    /** Shows the module and waits for the posted first refresh. */
    void show (tulo::HardwareModule& module)
    {
        card->setModule (module);
        // The result of pumpUntil is ignored, so a missed first refresh shows up only as failures
        // in later expectations. resized then lays out the card again with the refreshed state.
        pumpUntil ([this] { return card->titleLabel.getText().isNotEmpty(); }, 3000);
        card->resized();
    }

    // Lists the names of the visible children among these eleven, in this fixed order. The joined
    // string is therefore order-sensitive. The title label is left out because it shows in every
    // state.
    juce::StringArray visibleChildren()
    {
        juce::StringArray names;
        const std::pair<juce::Component*, const char*> children[] = {
            { &card->sdLabel, "sd" }, { &card->versionLabel, "version" }, { &card->loadBankButton, "loadBank" },
            { &card->upgradeButton, "upgrade" }, { &card->locateButton, "locate" }, { &card->morphDisplay, "morph" },
            { &card->spinner, "spinner" }, { &card->firmwareSelector, "firmwareSelector" }, { &card->optionsPanel, "optionsPanel" },
            { &card->firmwareButton, "firmwareButton" }, { &card->optionsButton, "optionsButton" }
        };

        for (auto& [child, name] : children)
            if (child->isVisible())
                names.add (name);

        return names;
    }

    tulo::Actions actions;
    juce::StringArray messages;
    std::unique_ptr<ModuleSummaryPanel> card;
};
} // namespace

//==============================================================================
// Each with a busy mark too, which covers the card whatever it shows: an upload that resets a
// board disconnects it, and its card shows only a status meanwhile. Once the mark is cleared
// the cover goes as soon as the module stands in a state of its own: one that timed out or
// sits in its boot loader does not connect by itself, as a module that reconnects does.
TEST_F (CardTest, StatusStates)
{
    struct Case
    {
        const char* name;
        bool loader, recognised;
        const char* title;
        juce::StringArray visible;
        // Whether the busy cover stays after the busy mark is cleared.
        bool coverStays;
    };

    // Only the recognised loader module shows a child beyond the title: the upgrade button, which
    // then reads "Reset".
    const Case cases[] = {
        { "handshake pending", false, false, "Connecting", {}, true },
        { "loader, unknown board", true, false, "Timed Out", {}, false },
        { "loader, known snare", true, true, "Reset to snare", { "upgrade" }, false },
    };

    for (const auto& c : cases)
    {
        newCard();
        auto module = c.loader ? TestModule::inLoader() : std::make_unique<TestModule>();

        if (! c.loader)
        {
            // connectOnly leaves the handshake undone, which is why the expected title is
            // "Connecting" and the cover stays.
            ASSERT_TRUE (module->connectOnly());
        }

        if (c.recognised)
        {
            (*module)->setRecognised();
            (*module)->setKnownType ("snare");
        }

        show (**module);

        EXPECT_EQ (card->titleLabel.getText(), c.title) << c.name;
        EXPECT_EQ (visibleChildren().joinIntoString (","), c.visible.joinIntoString (",")) << c.name;

        if (c.recognised)
        {
            EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");
        }

        (*module)->setChangingFirmware (true);
        // Under the cover the title keeps what the state gave it.
        EXPECT_TRUE (pumpUntil ([this] { return card->spinner.isVisible(); }, 3000)) << c.name;
        EXPECT_TRUE (card->spinner.isTimerRunning()) << c.name;
        EXPECT_EQ (card->titleLabel.getText(), c.title) << c.name;

        (*module)->setChangingFirmware (false);

        if (c.coverStays)
        {
            // Waiting 100 ms shows that the cover really stays, rather than checking too early.
            pumpFor (100);
            EXPECT_TRUE (card->spinner.isVisible()) << c.name;
        }
        else
        {
            EXPECT_TRUE (pumpUntil ([this] { return ! card->spinner.isVisible(); }, 3000)) << c.name;
            EXPECT_FALSE (card->spinner.isTimerRunning()) << c.name;
        }

        // Detaching here keeps the next newCard from destroying a card that is still attached to
        // this module.
        card->detachModule();
    }
}

// Also when the card had its firmware page open before it showed the reset: the button says
// "Reset", and that is what it does.
TEST_F (CardTest, ResetButtonResetsToTheRememberedType)
{
    // Runs twice: from the main page and with the firmware page opened first, because the button
    // must still read and act as "Reset".
    for (const auto firmwarePage : { false, true })
    {
        SCOPED_TRACE (firmwarePage ? "firmware page" : "main page");
        newCard();
        messages.clear();
        LogWatcher log;
        auto module = TestModule::inLoader();
        (*module)->setRecognised();
        (*module)->setKnownType ("snare");
        show (**module);

        if (firmwarePage)
            card->toggleFirmwareView();

        EXPECT_EQ (card->upgradeButton.getButtonText(), "Reset");

        // No firmware versions are registered here, so the reset stops before any upload starts.
        card->upgradeButtonClicked();

        // The reset logs its target type and never reaches the upload step. The user gets exactly
        // one "Firmware not available" message, since messages is cleared at the start of each
        // pass.
        EXPECT_TRUE (log.contains ("Actions:: reset firmware to original type : snare"));
        EXPECT_EQ (log.countLinesStartingWith ("Actions::Upload firmware. "), 0);
        EXPECT_EQ (messages, juce::StringArray ({ "Firmware not available" }));
        card->detachModule();
    }
}

TEST_F (CardTest, FullViewByFirmware)
{
    struct Case
    {
        int firmware;
        bool sd;
        juce::String title, sdText, version;
        bool options, locate, cv, upgradeEnabled;
        int loadBankY;
    };

    // With the upgrade version set to 7 below, the upgrade button is disabled only for firmware 7.
    // loadBankY drops from 120 to 158 once the locate button takes the row at 120.
    const Case cases[] = {
        { 3, true, "BD", "SD", "v3.1", false, false, false, true, 120 },
        { 5, false, "BD", "No SD", "v5.2", true, true, false, true, 158 },
        { 6, true, "BD", "SD", "v6.3", true, true, true, true, 158 },
        { 7, true, "BD", "SD", "v7.4", true, true, true, false, 158 },
    };

    for (const auto& c : cases)
    {
        newCard();
        // Worked through: firmware 3 uses parameter version 1, while 5, 6 and 7 use 2, 3 and 4.
        const int parameterVersion = c.firmware == 3 ? 1 : c.firmware - 3;
        TestModule module;
        // The fields are type, firmware, parameter version and SD card present, in that order.
        ASSERT_TRUE (module.connectAs ({ "kick", c.firmware, parameterVersion, c.sd }));
        module->setUpgradeVersion (7);
        show (*module);

        SCOPED_TRACE (c.firmware);
        EXPECT_EQ (card->titleLabel.getText(), c.title);
        EXPECT_EQ (card->sdLabel.getText(), c.sdText);
        EXPECT_EQ (card->versionLabel.getText(), c.version);
        EXPECT_EQ (card->optionsButton.isVisible(), c.options);
        EXPECT_EQ (card->locateButton.isVisible(), c.locate);
        EXPECT_EQ (card->optionsPanel.xCvCombo.isVisible(), c.cv);
        EXPECT_EQ (card->optionsPanel.yCvLabel.isVisible(), c.cv);
        EXPECT_TRUE (card->loadBankButton.isVisible());
        EXPECT_EQ (card->loadBankButton.getY(), c.loadBankY);
        EXPECT_EQ (card->upgradeButton.getButtonText(), "Upgrade Firmware");
        EXPECT_EQ (card->upgradeButton.isEnabled(), c.upgradeEnabled);
        EXPECT_FALSE (card->spinner.isVisible());

        // The firmware page: always enabled, "Upload Firmware", no bank or locate.
        card->toggleFirmwareView();
        EXPECT_EQ (card->upgradeButton.getButtonText(), "Upload Firmware");
        EXPECT_TRUE (card->upgradeButton.isEnabled());
        EXPECT_TRUE (card->upgradeButton.isVisible());
        EXPECT_TRUE (card->firmwareSelector.isVisible());
        EXPECT_FALSE (card->loadBankButton.isVisible());
        EXPECT_FALSE (card->locateButton.isVisible());

        // The options page opens from firmware 5 on; below, the gate closes it again.
        card->toggleOptionsView();
        EXPECT_EQ (card->optionsMode, c.options);
        EXPECT_EQ (card->optionsPanel.isVisible(), c.options);
        EXPECT_FALSE (card->firmwareSelector.isVisible());
        EXPECT_EQ (card->upgradeButton.isVisible(), ! c.options);

        card->detachModule();
    }
}

TEST_F (CardTest, LayoutWithTheLocateButtonShownOrHidden)
{
    struct Case { int firmware; int locateY; int loadBankY; };

    // A locateY of -1 marks the case where the locate button is hidden. Without it, load bank
    // moves up to 120, the row locate uses otherwise. Rows are 38 pixels apart: 120, 158, 196.
    for (const Case c : { Case { 7, 120, 158 }, Case { 3, -1, 120 } })
    {
        newCard();
        TestModule module;
        ASSERT_TRUE (module.connectAs ({ "kick", c.firmware, 1, true }));
        show (*module);

        // The firmware selector and the options panel share the origin 8,120 and are 184 wide. The
        // spinner covers the whole card.
        const std::pair<juce::Component*, juce::Rectangle<int>> rows[] = {
            { &card->titleLabel, { 35, 8, 133, 28 } },      { &card->versionLabel, { 144, 232, 50, 28 } },
            { &card->sdLabel, { 6, 232, 50, 28 } },         { &card->morphDisplay, { 75, 40, 50, 50 } },
            { &card->loadBankButton, { 32, c.loadBankY, 140, 28 } }, { &card->upgradeButton, { 32, 196, 140, 28 } },
            { &card->spinner, { 0, 0, 200, 260 } },         { &card->optionsButton, { 8, 8, 24, 24 } },
            { &card->firmwareButton, { 168, 8, 24, 24 } },  { &card->firmwareSelector, { 8, 120, 184, 66 } },
            { &card->optionsPanel, { 8, 120, 184, 122 } },
        };

        for (auto& [child, bounds] : rows)
            EXPECT_EQ (child->getBounds(), bounds) << c.firmware << " " << child->getName();

        if (c.locateY >= 0)
        {
            EXPECT_EQ (card->locateButton.getBounds(), juce::Rectangle<int> (32, c.locateY, 140, 28));
        }
        else
            EXPECT_FALSE (card->locateButton.isVisible());

        // Drawn headless: the white outline and the red emblem.
        const auto image = snapshotOf (*card);
        // Alpha at x 1 is only partial because the outline is antialiased across pixel boundaries.
        EXPECT_GE (image.getPixelAt (1, 130).getAlpha(), 0x70); // the 1-pixel line straddles x 1
        EXPECT_EQ (image.getPixelAt (1, 130).getRed(), 0xff);
        EXPECT_EQ (image.getPixelAt (3, 100).getAlpha(), 0);     // nothing is filled
        // A pixel inside the emblem must be opaque pure red.
        EXPECT_EQ (image.getPixelAt (90, 55).getARGB(), 0xffff0000u);

        card->detachModule();
    }
}

TEST_F (CardTest, SpinnerWhileBusy)
{
    TestModule module;
    ASSERT_TRUE (module.connectAs ({}));
    show (*module);
    ASSERT_FALSE (card->spinner.isVisible());

    // Over every other child, so that it takes the card's clicks while shown.
    EXPECT_EQ (card->getChildComponent (card->getNumChildComponents() - 1), &card->spinner);
    // The spinner is the topmost child, with the options panel directly beneath it.
    EXPECT_EQ (card->getChildComponent (card->getNumChildComponents() - 2), &card->optionsPanel);

    // Member-function pointers run the same show-and-hide check for both busy marks.
    for (auto mark : { &tulo::HardwareModule::setChangingFirmware, &tulo::HardwareModule::setSendingBankPresets })
    {
        ((*module).*mark) (true);
        EXPECT_TRUE (pumpUntil ([this] { return card->spinner.isVisible(); }, 3000));
        EXPECT_TRUE (card->spinner.isTimerRunning());
        // The spinner area is centred in the 200 by 260 cover: 52 + 96 + 52 = 200 and 82 + 96 + 82
        // = 260.
        EXPECT_EQ (card->spinner.getSpinnerArea(), juce::Rectangle<int> (52, 82, 96, 96));

        ((*module).*mark) (false);
        EXPECT_TRUE (pumpUntil ([this] { return ! card->spinner.isVisible(); }, 3000));
        EXPECT_FALSE (card->spinner.isTimerRunning());
    }

    // Cleared while the module is off its line: the cover stays until it is connected again.
    module->setChangingFirmware (true);
    pumpUntil ([this] { return card->spinner.isVisible(); }, 3000);
    // Disconnecting before the mark is cleared leaves the module without a state of its own, so
    // the cover must stay.
    module->disconnect();
    module->setChangingFirmware (false);
    pumpFor (100);
    EXPECT_TRUE (card->spinner.isVisible());

    card->detachModule();
}

TEST_F (CardTest, PageStreamReplaysAndFollowsTheButtons)
{
    TestModule module;
    ASSERT_TRUE (module.connectAs ({}));
    show (*module);

    std::vector<SummaryViewId> first, late;
    // The first subscriber is handed the current page, main, as soon as it subscribes.
    auto s1 = card->getSummaryViewObservable().subscribe ([&] (SummaryViewId v) { first.push_back (v); });

    card->toggleOptionsView();
    // The late subscriber is handed options at once, because that is the page current at
    // subscription.
    auto s2 = card->getSummaryViewObservable().subscribe ([&] (SummaryViewId v) { late.push_back (v); });
    card->toggleOptionsView();
    card->toggleOptionsView();
    card->toggleFirmwareView();

    using V = SummaryViewId;
    // Trace: subscribe gives main, then options; the second toggle returns to main, the third
    // opens options again, and toggleFirmwareView switches from options to firmware.
    EXPECT_EQ (first, (std::vector<V> { V::main, V::options, V::main, V::options, V::firmware }));
    EXPECT_EQ (late, (std::vector<V> { V::options, V::main, V::options, V::firmware }));
    EXPECT_FALSE (card->optionsMode);
    EXPECT_TRUE (card->firmwareSelectorMode);

    // A click on the title returns to the main page as the buttons do: laid out and published.
    card->mouseUp (mouseEventOn (card->titleLabel));
    EXPECT_FALSE (card->firmwareSelectorMode);
    EXPECT_FALSE (card->firmwareSelector.isVisible());
    EXPECT_TRUE (card->loadBankButton.isVisible());
    EXPECT_TRUE (card->locateButton.isVisible());
    EXPECT_EQ (card->locateButton.getBounds(), juce::Rectangle<int> (32, 120, 140, 28));
    EXPECT_EQ (card->loadBankButton.getBounds(), juce::Rectangle<int> (32, 158, 140, 28));
    EXPECT_EQ (first.size(), 6u);
    EXPECT_EQ (first.back(), V::main);

    // Any other mouse-up does nothing.
    card->toggleOptionsView();
    // A mouse-up on the card outside the title leaves the options page open.
    card->mouseUp (mouseEventOn (*card));
    EXPECT_TRUE (card->optionsMode);

    // Both subscriptions capture local vectors by reference, so they are ended before those
    // vectors go out of scope.
    s1.unsubscribe();
    s2.unsubscribe();
    card->detachModule();
}

TEST_F (CardTest, LocateAndOptionsReachTheModule)
{
    TestModule module;
    ASSERT_TRUE (module.connectAs ({ "hihat", 6, 3, true }));
    show (*module);

    // nextLine reads the next line the module received from the card.
    card->locateClicked();
    EXPECT_EQ (module.nextLine(), "!trigger");

    card->toggleOptionsView();
    // The state is set silently and onClick is called directly, so the sent line comes from the
    // card's handler for the current toggle state.
    card->optionsPanel.buttonTriggersSoundToggle.setToggleState (true, juce::dontSendNotification);
    card->optionsPanel.buttonTriggersSoundToggle.onClick();
    EXPECT_EQ (module.nextLine(), "!eepromW 2:7");

    card->detachModule();
}

TEST_F (CardTest, UploadRequestsTheSelection)
{
    LogWatcher log;
    TestModule module;
    ASSERT_TRUE (module.connectAs ({ "hihat", 6, 3, true }));
    show (*module);

    card->toggleFirmwareView();
    // The firmware page preselects the connected module's type.
    EXPECT_EQ (card->firmwareSelector.typeCombo.getText(), "HiHat");
    card->firmwareSelector.typeCombo.setSelectedId (4, juce::dontSendNotification);
    card->firmwareSelector.versionCombo.setSelectedId (2, juce::dontSendNotification);
    // The log line names the type and version the two combos hold, not the connected module's.
    card->upgradeButtonClicked();

    EXPECT_TRUE (log.contains ("Actions::Upload firmware. Clap v5"));
    card->detachModule();
}

TEST_F (CardTest, RetargetedCardShowsTheNewModuleAndKeepsItsPage)
{
    TestModule first ("usb-1-2");
    ASSERT_TRUE (first.connectAs ({ "kick", 7, 4, true }));
    show (*first);
    card->toggleFirmwareView();

    // The same location in another letter case retargets the card to the new module.
    TestModule second ("USB-1-2");
    ASSERT_TRUE (second.connectAs ({ "snare", 5, 2, false }));
    card->setModule (*second);
    EXPECT_TRUE (pumpUntil ([this] { return card->titleLabel.getText() == "SN"; }, 3000));
    // The firmware page stays open across the retarget, while the title and SD label follow the
    // new module.
    EXPECT_TRUE (card->firmwareSelectorMode);
    EXPECT_EQ (card->sdLabel.getText(), "No SD");

    card->detachModule();
}

TEST_F (CardTest, RefreshesPostedBeforeRemovalNeverReachTheModuleOrCard)
{
    auto module = std::make_unique<TestModule>();
    ASSERT_TRUE (module->connectAs ({}));
    auto doomed = std::make_unique<ModuleSummaryPanel>();
    doomed->setActions (&actions);
    doomed->setModule (**module);

    // Refreshes are waiting; the module goes first, then the card->
    (*module)->setChangingFirmware (true);
    (*module)->setChangingFirmware (false);
    doomed->detachModule();
    (*module)->setChangingFirmware (true);
    module.reset();
    pumpFor (50);
    // The card was never shown, and no pending refresh reached it after detaching, so the title is
    // still empty.
    EXPECT_EQ (doomed->titleLabel.getText(), "");
    EXPECT_EQ (doomed->getModule(), nullptr);

    auto other = std::make_unique<TestModule>();
    ASSERT_TRUE (other->connectAs ({}));
    doomed->setModule (**other);
    (*other)->setChangingFirmware (true);
    // The card is destroyed while a refresh for it is still pending, and the final pump must run
    // that callback without touching the destroyed card.
    doomed.reset();
    (*other)->setChangingFirmware (false); // the callback outlives the card harmlessly
    pumpFor (50);
}
