#pragma once

#include "ui/FirmwareSelectorPanel.h"
#include "ui/Fonts.h"
#include "ui/LocateButton.h"
#include "ui/ModuleMorphDisplay.h"
#include "ui/ModuleOptionsPanel.h"
#include "ui/SummaryViewId.h"
#include "ui/UpgradeSpinner.h"

#include "rx/Behavior.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <mutex>

namespace tulo
{

class Actions;
class HardwareModule;

/** The card of one module in the row: drum type, SD card and versions, the locate, bank and
    firmware buttons, the options and firmware pages, and a spinner over it while busy.

    The card learns of its module's changes only through the module's state tree: every
    property change posts a refresh to the message thread. When the card is taken out of the
    row its module is detached first (the module dies right after), so no posted refresh,
    option write or click reaches it again; detaching is safe from any thread.
*/
class ModuleSummaryPanel : public juce::Component
{
public:
    ModuleSummaryPanel();
    ~ModuleSummaryPanel() override;

    /** Adds the children and wires the buttons and the option writes. Called once. */
    void setActions (Actions* actionsToUse);

    /** Shows this module from now on: follows its state tree and posts a first refresh. */
    void setModule (HardwareModule& moduleToShow);

    /** Forgets the module: nothing the card does reaches it again. Any thread. */
    void detachModule();

    /** The module shown, or null once detached. */
    HardwareModule* getModule() const;

    /** The board location of the last module set, kept after detaching. */
    juce::String getLocation() const;

    /** Brings every child up to date from the module. Message thread. */
    void refresh();

    /** The page shown: replays the current one to a new subscriber, then every change. */
    rx::observable<SummaryViewId> getSummaryViewObservable() const;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int width = 200;
    static constexpr int height = 260;

    bool optionsMode = false;
    bool firmwareSelectorMode = false;

    juce::Label titleLabel { "Title", {} };
    juce::Label sdLabel { "No SD Card", {} };
    juce::Label versionLabel { "v0", {} };
    juce::TextButton loadBankButton { "Load Bank" };
    juce::TextButton upgradeButton { "Upgrade Firmware" };
    LocateButton locateButton;
    ModuleMorphDisplay morphDisplay;
    UpgradeSpinner spinner;
    FirmwareSelectorPanel firmwareSelector;
    ModuleOptionsPanel optionsPanel;
    juce::DrawableButton firmwareButton { "Firmware", juce::DrawableButton::ImageFitted };
    juce::DrawableButton optionsButton { "Options", juce::DrawableButton::ImageFitted };

    void toggleOptionsView();
    void toggleFirmwareView();
    void upgradeButtonClicked();
    void loadBankClicked();
    void locateClicked();

private:
    /** Shows only a status line in the title. */
    void showStatus (const juce::String& text);

    /** The refresh with the module lock held; true when the row must be laid out again. */
    bool refreshLocked (HardwareModule& m);

    /** Opens a page: its flags, the published page, a refresh and the layout. */
    void showPage (SummaryViewId page);

    juce::SharedResourcePointer<Fonts> fonts;
    rx::subjects::behavior<SummaryViewId> summaryViewSubject { SummaryViewId::main };
    std::unique_ptr<juce::Drawable> firmwareIcon;
    std::unique_ptr<juce::Drawable> optionsIcon;

    // Guards `module`: held by every message-thread use of the module and by detaching,
    // which the row may do on a worker thread just before the module is destroyed.
    mutable std::recursive_mutex moduleLock;
    HardwareModule* module = nullptr;
    juce::String location;
    Actions* actions = nullptr;
    rx::subscription optionSubscription;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleSummaryPanel)
};

} // namespace tulo
