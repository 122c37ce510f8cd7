#include "ui/ModuleSelectView.h"

#include "app/Actions.h"

#include "TestModule.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tulo::test;
using tulo::ModuleSelectView;

namespace
{
struct RowTest : public testing::Test
{
    RowTest()
    {
        row.setSize (1100, 320);
        row.setActions (&actions);
    }

    /** n modules on their own lines, locations "usb-0", "usb-1", ... */
    void makeModules (int n)
    {
        for (int i = 0; i < n; ++i)
            modules.push_back (std::make_unique<TestModule> ("usb-" + juce::String (i)));
    }

    std::vector<juce::Rectangle<int>> cardBounds()
    {
        std::vector<juce::Rectangle<int>> bounds;

        for (auto* card : row.getPanels())
            bounds.push_back (card->isVisible() ? card->getBounds() : juce::Rectangle<int>());

        return bounds;
    }

    ~RowTest() override
    {
        // The model would take its modules out of the row before deleting them; do the same.
        for (auto& m : modules)
            row.removePanel (**m);

        pumpFor (20);
    }

    tulo::Actions actions;
    ModuleSelectView row;
    std::vector<std::unique_ptr<TestModule>> modules;
};

using Boxes = std::vector<juce::Rectangle<int>>;
} // namespace

TEST_F (RowTest, CardsStandInARowInTheOrderOfAddition)
{
    makeModules (3);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    EXPECT_EQ (cardBounds(), (Boxes { { 0, 0, 200, 260 }, { 220, 0, 200, 260 }, { 440, 0, 200, 260 } }));

    const auto cards = row.getPanels();
    for (size_t i = 0; i < cards.size(); ++i)
        EXPECT_EQ (cards[i]->getModule(), modules[i]->module.get());

    EXPECT_EQ (row.getFirstPanel(), cards.front());
    EXPECT_EQ (row.getCardRow().getChildComponent (2), cards.back()); // each new card in front of the others
}

TEST_F (RowTest, SameLocationInOtherCaseRetargetsTheCard)
{
    makeModules (1);
    modules.push_back (std::make_unique<TestModule> ("USB-0"));

    row.addPanel (*modules[0]->module);
    auto* card = row.getFirstPanel();
    row.addPanel (*modules[1]->module);
    pumpFor (20);

    ASSERT_EQ (row.getPanels().size(), 1u);
    EXPECT_EQ (row.getFirstPanel(), card);
    EXPECT_EQ (card->getModule(), modules[1]->module.get());
}

TEST_F (RowTest, RemovingTheMiddleCardClosesTheGapOnceThePostedStepRan)
{
    makeModules (3);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    auto* middle = row.getPanels()[1];
    row.removePanel (*modules[1]->module);

    // Until then the removed card is still drawn where it was.
    EXPECT_EQ (row.getPanels().size(), 2u);
    EXPECT_EQ (middle->getParentComponent(), &row.getCardRow());
    EXPECT_EQ (row.getCardRow().getNumChildComponents(), 3);
    modules.erase (modules.begin() + 1);

    pumpFor (20);
    EXPECT_EQ (row.getCardRow().getNumChildComponents(), 2);
    EXPECT_EQ (cardBounds(), (Boxes { { 0, 0, 200, 260 }, { 220, 0, 200, 260 } }));
}

TEST_F (RowTest, RemovingAModuleWithoutACardOnlyLaysOut)
{
    makeModules (2);
    row.addPanel (*modules[0]->module);
    pumpFor (20);

    row.removePanel (*modules[1]->module);
    pumpFor (20);
    EXPECT_EQ (cardBounds(), (Boxes { { 0, 0, 200, 260 } }));
}

TEST_F (RowTest, FiveCardsFitAsTheyAreWithNoScrollBar)
{
    makeModules (5);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    EXPECT_FALSE (row.getViewport().getHorizontalScrollBar().isVisible());
    EXPECT_FALSE (row.getViewport().getVerticalScrollBar().isVisible());
    EXPECT_EQ (row.getViewport().getViewPosition(), juce::Point<int>());

    // Where they stand in the view itself, as without any scrolling.
    for (size_t i = 0; i < 5; ++i)
    {
        auto* card = row.getPanels()[i];
        EXPECT_EQ (row.getLocalArea (card, card->getLocalBounds()), juce::Rectangle<int> (220 * (int) i, 0, 200, 260));
    }
}

TEST_F (RowTest, SixOrMoreCardsScrollSidewaysToEveryCard)
{
    makeModules (7);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    EXPECT_EQ (cardBounds()[5], juce::Rectangle<int> (1100, 0, 200, 260));
    EXPECT_EQ (cardBounds().back(), juce::Rectangle<int> (1320, 0, 200, 260));

    // A scroll bar right under the cards, within the view; none upright.
    auto& viewport = row.getViewport();
    auto& bar = viewport.getHorizontalScrollBar();
    EXPECT_TRUE (bar.isVisible());
    EXPECT_FALSE (viewport.getVerticalScrollBar().isVisible());
    const auto barArea = row.getLocalArea (&bar, bar.getLocalBounds());
    EXPECT_EQ (barArea.getY(), 260);
    EXPECT_GT (barArea.getHeight(), 0);
    EXPECT_TRUE (row.getLocalBounds().contains (barArea));
    EXPECT_EQ (barArea.getWidth(), 1100);

    // Drawn where the user sees it: a thumb lighter than the black window.
    {
        const auto image = snapshotOf (row);
        int lit = 0;
        for (int x = 0; x < 1100; ++x)
            lit += image.getPixelAt (x, barArea.getCentreY()).getBrightness() > 0.2f ? 1 : 0;
        EXPECT_GT (lit, 100);
    }

    // Scrolled to the end, the last card stands wholly inside the view, and takes clicks there.
    bar.setCurrentRangeStart (bar.getMaximumRangeLimit()); // as a drag of the bar: notified later
    pumpFor (20);
    auto* last = row.getPanels().back();
    const auto lastArea = row.getLocalArea (last, last->getLocalBounds());
    EXPECT_EQ (lastArea, juce::Rectangle<int> (900, 0, 200, 260));
    row.setVisible (true); // as the window shows it; hit tests need it
    auto* hit = row.getComponentAt (lastArea.getCentre());
    EXPECT_TRUE (hit == last || last->isParentOf (hit));

    // Back to one card for the help view: centred, unscrolled, no scroll bar.
    row.singleModuleMode = true;
    row.resized();
    auto* first = row.getFirstPanel();
    EXPECT_EQ (row.getLocalArea (first, first->getLocalBounds()), juce::Rectangle<int> (450, 0, 200, 260));
    EXPECT_FALSE (bar.isVisible());
}

// A module replaced at its location (reset from its boot loader, say) leaves the row and comes
// back as a new card at its end: the row stays where the user scrolled it, and that card is
// in sight.
TEST_F (RowTest, AReplacedModuleKeepsTheRowWhereItWasScrolled)
{
    makeModules (7);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    auto& viewport = row.getViewport();
    auto& bar = viewport.getHorizontalScrollBar();
    bar.setCurrentRangeStart (bar.getMaximumRangeLimit()); // as a drag of the bar: notified later
    pumpFor (20);
    const auto end = viewport.getViewPositionX();
    ASSERT_EQ (end, 7 * 220 - 20 - 1100);

    row.removePanel (*modules[3]->module);
    pumpFor (20);
    modules[3] = std::make_unique<TestModule> ("usb-3");
    row.addPanel (*modules[3]->module);
    pumpFor (20);

    EXPECT_EQ (viewport.getViewPositionX(), end);
    auto* replaced = row.getPanels().back();
    ASSERT_EQ (replaced->getModule(), modules[3]->module.get());
    EXPECT_TRUE (row.getLocalBounds().contains (row.getLocalArea (replaced, replaced->getLocalBounds())));

    // Scrolled by the user since, the row keeps that place instead.
    bar.setCurrentRangeStart (100);
    pumpFor (20);
    row.resized();
    EXPECT_EQ (viewport.getViewPositionX(), 100);
}

TEST_F (RowTest, SingleModuleModeShowsTheFirstCardCentred)
{
    row.singleModuleMode = true;
    row.resized(); // no cards: nothing to do

    makeModules (3);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    EXPECT_EQ (cardBounds(), (Boxes { { 450, 0, 200, 260 }, {}, {} }));

    row.singleModuleMode = false;
    row.resized();
    EXPECT_EQ (cardBounds(), (Boxes { { 0, 0, 200, 260 }, { 220, 0, 200, 260 }, { 440, 0, 200, 260 } }));
}

TEST_F (RowTest, RemovalOnAWorkerThreadIsHandedToTheMessageThread)
{
    makeModules (2);

    for (auto& m : modules)
        row.addPanel (**m);

    pumpFor (20);
    ASSERT_TRUE (modules[0]->connectAs ({}));
    auto* doomed = modules[0]->module.get();

    // Changes on the worker post refreshes; then the module is removed and destroyed there,
    // as the upload thread does with a board flashed from its boot loader.
    std::thread worker ([this, doomed]
    {
        doomed->setChangingFirmware (true);
        row.removePanel (*doomed);
        modules[0]->module.reset();
    });
    worker.join();

    EXPECT_EQ (row.getPanels().size(), 2u); // the lists change on the message thread only
    pumpFor (50);
    modules.erase (modules.begin());
    EXPECT_EQ (cardBounds(), (Boxes { { 0, 0, 200, 260 } }));
    EXPECT_EQ (row.getFirstPanel()->getModule(), modules[0]->module.get());
}

TEST_F (RowTest, FollowsTheModuleList)
{
    TestModule line ("usb-7");
    auto board = line.board;
    auto* module = actions.appModel.addModuleFromDevice (board);
    ASSERT_NE (module, nullptr);
    pumpFor (20);

    ASSERT_EQ (row.getPanels().size(), 1u);
    EXPECT_EQ (row.getFirstPanel()->getModule(), module);
    EXPECT_TRUE (pumpUntil ([this] { return row.getFirstPanel()->titleLabel.getText() == "Connecting"; }, 3000));

    actions.appModel.removeDevice (board);
    pumpFor (20);
    EXPECT_TRUE (row.getPanels().empty());
    EXPECT_EQ (row.getCardRow().getNumChildComponents(), 0);
}
