#pragma once

#include "ui/ModuleFirmwareHelp.h"
#include "ui/ModuleMainHelp.h"
#include "ui/ModuleOptionsHelp.h"
#include "ui/SummaryViewId.h"

#include "rx/Observable.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

class Actions;

/** The help overlay: texts and lines around the one card that stands centred beneath it,
    showing the help page for the page that card shows. Clicks pass through to the card
    everywhere but on the back button and the labels.
*/
class HelpView : public juce::Component
{
public:
    HelpView();
    ~HelpView() override;

    void setActions (Actions* actionsToUse);

    /** Follows a card's page stream from now on (the stream replays the card's current page). */
    void followSummaryView (const rx::observable<SummaryViewId>& pages);

    void showPage (SummaryViewId page);
    void backClicked();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label titleLabel { "HelpTitleLabel", "Main" };
    juce::Label titlePanelLabel { "HelpTitlePanelLabel", "Panel" };
    juce::Label optionsLabel { "OptionsHelpLabel", "Options\n(v5 Only)" };
    juce::Label firmwareLabel { "FirmwareHelpLabel", "Firmware\nSelector" };
    ModuleMainHelp mainHelp;
    ModuleFirmwareHelp firmwareHelp;
    ModuleOptionsHelp optionsHelp;
    juce::DrawableButton backButton { "Help", juce::DrawableButton::ImageFitted };

    static constexpr juce::Point<int> optionsLine { 327, 32 };
    static constexpr juce::Point<int> firmwareLine { 550, 32 };

private:
    std::unique_ptr<juce::Drawable> helpIcon;
    Actions* actions = nullptr;
    rx::subscription pageSubscription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpView)
};

} // namespace tulo
