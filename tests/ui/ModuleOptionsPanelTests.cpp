/*
 * Drives a ModuleOptionsPanel through its toggles, its two CV combo boxes and refresh from a
 * property tree, and records each setting it publishes as an (option, value) pair. User actions
 * must publish: the two toggles as options 0 and 1, and the X and Y CV combos as options 2 and 3.
 * Refresh only shows stored values and never publishes them. The tests pump the message loop
 * wherever a publication or a shown value may arrive later.
 */
#include "ui/ModuleOptionsPanel.h"

#include "PseudoTerminal.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::ModuleOptionsPanel;

namespace
{
struct OptionsTest : public testing::Test
{
    OptionsTest()
    {
        // 184 by 122 is the size the summary card gives this panel, so the layout expectations
        // below are in the card's own coordinates.
        panel.setSize (184, 122);
        subscription = panel.getOptionObservable().subscribe ([this] (const tulo::OptionSetting& s)
                                                              { published.push_back ({ s.option, s.value }); });
    }

    // Unsubscribing in the destructor body stops callbacks before any member is destroyed, so no
    // publication can reach a destroyed published vector.
    ~OptionsTest() override { subscription.unsubscribe(); }

    // Property names are the digit strings the panel reads. The null undo manager means no undo
    // steps are recorded.
    static juce::ValueTree tree (std::initializer_list<std::pair<const char*, int>> values)
    {
        juce::ValueTree t ("MODULE_PROPERTIES");

        for (auto& [name, value] : values)
            t.setProperty (name, value, nullptr);

        return t;
    }

    ModuleOptionsPanel panel;
    std::vector<std::pair<int, int>> published;
    rx::subscription subscription;
};

using Settings = std::vector<std::pair<int, int>>;
} // namespace

TEST_F (OptionsTest, Layout)
{
    panel.setCvAssignmentVisible (true);

    // Each toggle fills a full-width 28-pixel row, starting at y 3. Each CV row splits into a
    // 50-pixel label and a 134-pixel combo, and 50 + 134 = 184.
    const std::pair<juce::Component*, juce::Rectangle<int>> rows[] = {
        { &panel.alwaysLoadFromSdToggle, { 0, 3, 184, 28 } }, { &panel.buttonTriggersSoundToggle, { 0, 31, 184, 28 } },
        { &panel.xCvLabel, { 0, 59, 50, 25 } },               { &panel.yCvLabel, { 0, 87, 50, 25 } },
        { &panel.xCvCombo, { 50, 59, 134, 25 } },             { &panel.yCvCombo, { 50, 87, 134, 25 } },
    };

    for (auto& [child, bounds] : rows)
    {
        EXPECT_EQ (child->getBounds(), bounds);
        EXPECT_TRUE (child->isVisible());
    }

    // Hiding CV assignment must hide both labels and both combos, but not the toggles.
    panel.setCvAssignmentVisible (false);
    EXPECT_FALSE (panel.xCvCombo.isVisible() || panel.yCvCombo.isVisible() || panel.xCvLabel.isVisible() || panel.yCvLabel.isVisible());
    EXPECT_TRUE (panel.alwaysLoadFromSdToggle.isVisible());
}

TEST_F (OptionsTest, TogglesPublishTheirStateAfterTheClick)
{
    // The first toggle is clicked twice, so option 0 is published as 1 and then as 0.
    for (auto* toggle : { &panel.alwaysLoadFromSdToggle, &panel.alwaysLoadFromSdToggle, &panel.buttonTriggersSoundToggle })
    {
        toggle->triggerClick();
        pumpFor (20);
    }

    EXPECT_EQ (published, (Settings { { 0, 1 }, { 0, 0 }, { 1, 1 } }));
}

TEST_F (OptionsTest, ChoicesPublishTheirItemIndex)
{
    // sendNotificationSync delivers the change at once, so these choices are published without
    // pumping.
    panel.xCvCombo.setSelectedItemIndex (2, juce::sendNotificationSync);
    panel.xCvCombo.setSelectedItemIndex (0, juce::sendNotificationSync);
    panel.yCvCombo.setSelectedItemIndex (1, juce::sendNotificationSync);

    EXPECT_EQ (published, (Settings { { 2, 2 }, { 2, 0 }, { 3, 1 } }));
    EXPECT_EQ (panel.xCvCombo.getText(), "X Morph");
    EXPECT_EQ (panel.yCvCombo.getText(), "Decay Unipolar");
}

TEST_F (OptionsTest, StoredSwitchesShowWithoutPublishing)
{
    struct Case { std::initializer_list<std::pair<const char*, int>> values; bool sd, trigger; };

    const Case cases[] = {
        { { { "2", 7 } }, false, true },
        { { { "2", 5 } }, false, false },
        { { { "0", 3 } }, true, false },
        { { { "0", 0 }, { "2", 2 } }, false, true },
    };

    for (const auto& c : cases)
    {
        // Both toggles are cleared silently before each case, so a state left by the previous case
        // cannot satisfy the expectation.
        panel.alwaysLoadFromSdToggle.setToggleState (false, juce::dontSendNotification);
        panel.buttonTriggersSoundToggle.setToggleState (false, juce::dontSendNotification);
        panel.refresh (tree (c.values));
        pumpFor (20);

        EXPECT_EQ (panel.alwaysLoadFromSdToggle.getToggleState(), c.sd);
        EXPECT_EQ (panel.buttonTriggersSoundToggle.getToggleState(), c.trigger);
    }

    EXPECT_TRUE (published.empty());
}

TEST_F (OptionsTest, StoredChoicesShowWithoutPublishing)
{
    // Showing a stored value must never send it back to the module.
    panel.refresh (tree ({ { "3", 1 }, { "4", 2 } }));
    // Property "3" feeds the X combo and "4" the Y combo, while the user's choices in them publish
    // as options 2 and 3.
    pumpFor (50);
    EXPECT_EQ (panel.xCvCombo.getText(), "Tune Unipolar");
    EXPECT_EQ (panel.yCvCombo.getText(), "Decay Bipolar");

    // Out of range clears the choice.
    panel.xCvCombo.setSelectedItemIndex (2, juce::dontSendNotification);
    panel.refresh (tree ({ { "3", 9 } }));
    pumpFor (50);
    EXPECT_EQ (panel.xCvCombo.getSelectedId(), 0);

    // Properties the tree lacks leave the choices alone.
    panel.yCvCombo.setSelectedItemIndex (2, juce::dontSendNotification);
    panel.refresh (tree ({ { "0", 1 } }));
    pumpFor (50);
    EXPECT_EQ (panel.yCvCombo.getSelectedItemIndex(), 2);
    EXPECT_EQ (panel.xCvCombo.getSelectedId(), 0);

    EXPECT_TRUE (published.empty());

    // The user's own choice after a refresh is still published.
    panel.xCvCombo.setSelectedItemIndex (1);
    pumpFor (50);
    EXPECT_EQ (published, (Settings { { 2, 1 } }));
}
