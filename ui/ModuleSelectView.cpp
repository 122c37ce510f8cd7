/*
 * Keeps one ModuleSummaryPanel per module location in a horizontally scrolling row, fed by add and
 * remove events from the application model's module observable. Adding a module retargets a card
 * whose location matches, or else creates and owns a new one. Removal detaches the matching cards
 * at once under listLock; then, on the message thread, every detached card is dropped from both
 * lists and destroyed in a later posted call. resized lays out a locked copy of the list and
 * restores the user's scroll position.
 */
#include "ui/ModuleSelectView.h"

#include "app/Actions.h"
#include "connection/HardwareModule.h"

namespace tulo
{
ModuleSelectView::ModuleSelectView()
{
    // Passing false means the viewport does not own cardRow, which is a member and dies with this
    // view.
    viewport.setViewedComponent (&cardRow, false);
    viewport.setScrollBarsShown (false, true);
    viewport.getHorizontalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colours::grey); // the window's greys
    addAndMakeVisible (viewport);
}

ModuleSelectView::~ModuleSelectView()
{
    // The module list outlives the row: no event may reach it once it is gone.
    moduleSubscription.unsubscribe();

    // Detaching under the lock keeps a worker's removePanel from interleaving with this loop.
    const std::lock_guard<std::mutex> lock (listLock);

    for (auto& card : ownedPanels)
        card->detachModule();
}

void ModuleSelectView::setActions (Actions* actionsToUse)
{
    actions = actionsToUse;

    moduleSubscription = actions->appModel.getModulesObservable().subscribe ([this] (const ModuleListEvent& event)
    {
        // When event.first is true a module has arrived, and when it is false the module is
        // leaving; event.second is the module itself.
        if (event.first)
            addPanel (event.second);
        else
            removePanel (event.second);
    });
}

void ModuleSelectView::addPanel (HardwareModule& module)
{
    const auto location = module.getDevice().location;

    // A card with a matching location, even a detached one not yet removed, is retargeted instead
    // of being duplicated.
    for (auto* card : getPanels())
    {
        if (card->getLocation().equalsIgnoreCase (location))
        {
            card->setModule (module);
            return;
        }
    }

    auto card = std::make_unique<ModuleSummaryPanel>();
    card->setActions (actions);
    card->setModule (module);
    cardRow.addAndMakeVisible (*card);

    {
        const std::lock_guard<std::mutex> lock (listLock);
        panels.push_back (card.get());
        ownedPanels.push_back (std::move (card));
    }

    // The layout is posted so that it runs on the message thread whichever thread added the card;
    // the SafePointer skips it if the view is gone.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModuleSelectView> (this)]
    {
        if (safe != nullptr)
            safe->resized();
    });
}

void ModuleSelectView::removePanel (HardwareModule& module)
{
    const auto location = module.getDevice().location;

    {
        // Cards are destroyed only on the message thread, and only after leaving the list.
        const std::lock_guard<std::mutex> lock (listLock);

        // Cards are matched by module pointer or by location, so a card showing another module at
        // the same location is detached as well.
        for (auto* card : panels)
            if (card->getModule() == &module || card->getLocation().equalsIgnoreCase (location))
                card->detachModule();
    }

    // On the message thread the lists are trimmed at once; from a worker thread the trim is
    // posted.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        removeDetachedPanels();
        return;
    }

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModuleSelectView> (this)]
    {
        if (safe != nullptr)
            safe->removeDetachedPanels();
    });
}

void ModuleSelectView::removeDetachedPanels()
{
    // The cards of this location are detached by now: recognise them by that, as a card
    // re-targeted since then to a new module at the same location must stay.
    auto removed = std::make_shared<std::vector<std::unique_ptr<ModuleSummaryPanel>>>();

    {
        const std::lock_guard<std::mutex> lock (listLock);

        // Both lists drop every card whose module is null, and panels keeps its row order.
        panels.erase (std::remove_if (panels.begin(), panels.end(),
                                      [] (ModuleSummaryPanel* card) { return card->getModule() == nullptr; }),
                      panels.end());

        for (auto it = ownedPanels.begin(); it != ownedPanels.end();)
        {
            if ((*it)->getModule() == nullptr)
            {
                removed->push_back (std::move (*it));
                it = ownedPanels.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Until this step runs the removed cards stay where they were drawn.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModuleSelectView> (this), removed]
    {
        // The cards are destroyed only here, after the lists no longer hold them, so the resized
        // call below never lays them out.
        removed->clear();

        if (safe != nullptr)
            safe->resized();
    });
}

ModuleSummaryPanel* ModuleSelectView::getFirstPanel() const
{
    const std::lock_guard<std::mutex> lock (listLock);
    return panels.empty() ? nullptr : panels.front();
}

std::vector<ModuleSummaryPanel*> ModuleSelectView::getPanels() const
{
    const std::lock_guard<std::mutex> lock (listLock);
    return panels;
}

void ModuleSelectView::resized()
{
    const auto cards = getPanels();
    const int w = getWidth();
    const int cardWidth = ModuleSummaryPanel::width;
    const int cardHeight = ModuleSummaryPanel::height;

    // The scroll bar, when a wide row needs it, sits right under the cards.
    viewport.setBounds (0, 0, w, juce::jmin (getHeight(), cardHeight + viewport.getScrollBarThickness()));

    if (cards.empty())
        return;

    // A position that differs from the last layout's means the user scrolled, so it becomes the
    // position to restore.
    if (viewport.getViewPositionX() != laidOutViewX)
        wantedViewX = viewport.getViewPositionX();

    if (singleModuleMode)
    {
        cardRow.setSize (w, cardHeight);
        viewport.setViewPosition (0, 0);
        laidOutViewX = 0;

        for (auto* card : cards)
            card->setVisible (false);

        // The card is centred: a 600-pixel view places the 200-pixel card at x 200.
        cards.front()->setBounds ((w - cardWidth) / 2, 0, cardWidth, cardHeight);
        cards.front()->setVisible (true);
        return;
    }

    // Three cards give 220 * 2 + 200 = 640 pixels, and the row is never narrower than the view.
    const int rowWidth = pitch * ((int) cards.size() - 1) + cardWidth;
    cardRow.setSize (juce::jmax (w, rowWidth), cardHeight);

    for (size_t i = 0; i < cards.size(); ++i)
    {
        cards[i]->setBounds (pitch * (int) i, 0, cardWidth, cardHeight);
        cards[i]->setVisible (true);
    }

    // The viewport clamps a wanted position that lies past the row's end, and laidOutViewX records
    // where it actually landed.
    viewport.setViewPosition (wantedViewX, 0);
    laidOutViewX = viewport.getViewPositionX();
}

} // namespace tulo
