/*
 * Checks FirmwareSelectorPanel's layout at several sizes, the selection it starts with, and how
 * setModule picks the type combo's entry from a connected TestModule. Each check reads the result
 * back through the combos' texts or through getSelection, which reports the chosen type name and
 * version number.
 */
#include "ui/FirmwareSelectorPanel.h"

#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::FirmwareSelectorPanel;

TEST (FirmwareSelectorPanel, Layout)
{
    FirmwareSelectorPanel panel;

    // Each case is a panel size with the bounds all four children must take. The layout is not
    // clamped: at width 100 both labels start at x -20, and the version combo shrinks to the
    // height that is left.
    struct Case { int w, h; juce::Rectangle<int> type, version, typeLabel, versionLabel; };
    const Case cases[] = {
        { 184, 66, { 96, 0, 66, 28 }, { 96, 38, 66, 28 }, { 22, 0, 66, 28 }, { 22, 38, 66, 28 } },
        { 140, 30, { 74, 0, 66, 28 }, { 74, 30, 66, 0 }, { 0, 0, 66, 28 }, { 0, 30, 66, 0 } },
        { 100, 50, { 54, 0, 66, 28 }, { 54, 38, 66, 12 }, { -20, 0, 66, 28 }, { -20, 38, 66, 12 } },
    };

    for (const auto& c : cases)
    {
        panel.setSize (c.w, c.h);
        EXPECT_EQ (panel.typeCombo.getBounds(), c.type) << c.w << "x" << c.h;
        EXPECT_EQ (panel.versionCombo.getBounds(), c.version) << c.w << "x" << c.h;
        EXPECT_EQ (panel.zedaLabel.getBounds(), c.typeLabel) << c.w << "x" << c.h;
        EXPECT_EQ (panel.versionLabel.getBounds(), c.versionLabel) << c.w << "x" << c.h;
    }
}

// setModule adopts the module's type only once. After the user picks Clap and version 5, a second
// setModule and even a module of another type leave the combos as they are, so the request stays
// Clap 5.
TEST (FirmwareSelectorPanel, StartsOnKickAndSevenThenTakesTheModulesTypeOnce)
{
    FirmwareSelectorPanel panel;
    EXPECT_EQ (panel.zedaLabel.getText(), "Raza");
    EXPECT_EQ (panel.typeCombo.getName(), "Model Select");
    EXPECT_EQ (panel.versionCombo.getName(), "Version Select");
    EXPECT_EQ (panel.typeCombo.getText(), "Kick");
    EXPECT_EQ (panel.versionCombo.getText(), "7");
    EXPECT_EQ (panel.getSelection().type, "Kick");
    EXPECT_EQ (panel.getSelection().version, 7);

    TestModule hihat;
    ASSERT_TRUE (hihat.connectAs ({ "hihat", 6, 3, true }));
    panel.setModule (*hihat);
    EXPECT_EQ (panel.typeCombo.getText(), "HiHat");
    EXPECT_EQ (panel.versionCombo.getText(), "7"); // never taken from the module

    panel.typeCombo.setSelectedId (4, juce::sendNotificationSync);
    panel.versionCombo.setSelectedId (2, juce::sendNotificationSync);
    panel.setModule (*hihat);

    TestModule snare ("usb-9");
    ASSERT_TRUE (snare.connectAs ({ "snare", 5, 2, true }));
    panel.setModule (*snare);

    const auto request = panel.getSelection();
    EXPECT_EQ (request.type, "Clap");
    EXPECT_EQ (request.version, 5);
}

TEST (FirmwareSelectorPanel, EveryTypeSelectsItsDisplayName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "kick", "Kick" }, { "snare", "Snare" }, { "hihat", "HiHat" }, { "clap", "Clap" }, { "tazza", "Tazza" }
    };

    for (auto [type, shown] : cases)
    {
        FirmwareSelectorPanel panel;
        // Id 5 is selected without a notification, so it does not count as a user's choice, and
        // setModule must still replace it with the module's type on every row.
        panel.typeCombo.setSelectedId (5, juce::dontSendNotification);
        TestModule module;
        ASSERT_TRUE (module.connectAs ({ type, 7, 4, true }));
        panel.setModule (*module);
        EXPECT_EQ (panel.getSelection().type, juce::String (shown)) << type;
    }
}
