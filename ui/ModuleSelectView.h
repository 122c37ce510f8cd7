#pragma once

#include "ui/ModuleSummaryPanel.h"

#include "rx/Subscription.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>
#include <vector>

namespace tulo
{

class Actions;
class HardwareModule;

/** The row of module cards, one per module, in the order the modules were added; or, for
    the help view, the first card alone and centred. A row wider than the view scrolls
    sideways under a horizontal scroll bar just below the cards.

    A module may be removed on the firmware upload thread. The removal then detaches the
    module from its card at once (the module is destroyed as soon as the removal returns)
    and hands everything else, the row's lists included, to the message thread.
*/
class ModuleSelectView : public juce::Component
{
public:
    ModuleSelectView();
    ~ModuleSelectView() override;

    /** Follows the module list of the actions' application model. Called once. */
    void setActions (Actions* actionsToUse);

    void addPanel (HardwareModule& module);
    void removePanel (HardwareModule& module);

    void resized() override;

    /** The first card, or null: the one the help view follows. */
    ModuleSummaryPanel* getFirstPanel() const;

    /** The cards in row order. Message thread. */
    std::vector<ModuleSummaryPanel*> getPanels() const;

    /** The component the cards stand in, and the viewport that scrolls it. */
    juce::Component& getCardRow() { return cardRow; }
    juce::Viewport& getViewport() { return viewport; }

    static constexpr int pitch = 220;

    bool singleModuleMode = false;

private:
    /** Takes the detached cards out of the row and posts their destruction and a layout. */
    void removeDetachedPanels();

    // Declared before the cards' lists, so the cards leave the row before it goes.
    juce::Component cardRow;
    juce::Viewport viewport;

    // The row's lists are only ever changed on the message thread; the lock lets a worker
    // thread look up the card of a module it is about to destroy.
    mutable std::mutex listLock;
    std::vector<ModuleSummaryPanel*> panels;
    std::vector<std::unique_ptr<ModuleSummaryPanel>> ownedPanels;
    Actions* actions = nullptr;
    rx::subscription moduleSubscription;

    // Where the user scrolled the row to, and where the last layout left it: a layout that
    // shortens the row for a moment (a module replaced, its card removed and then added
    // again) must not lose the user's place.
    int wantedViewX = 0;
    int laidOutViewX = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleSelectView)
};

} // namespace tulo
