#include "ui/ModuleSummaryPanel.h"

#include "app/Actions.h"
#include "connection/HardwareModule.h"
#include "ui/ModuleSelectView.h"

#include <ImageData.h>

namespace tulo
{

ModuleSummaryPanel::ModuleSummaryPanel()
    : firmwareIcon (juce::Drawable::createFromImageData (ImageData::Firmware_svg, ImageData::Firmware_svgSize)),
      optionsIcon (juce::Drawable::createFromImageData (ImageData::Options_svg, ImageData::Options_svgSize))
{
}

ModuleSummaryPanel::~ModuleSummaryPanel()
{
    optionSubscription.unsubscribe();
    titleLabel.removeMouseListener (this);
}

void ModuleSummaryPanel::setActions (Actions* actionsToUse)
{
    actions = actionsToUse;

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &sdLabel, &versionLabel, &loadBankButton,
                                                                 &upgradeButton, &morphDisplay, &locateButton })
        addAndMakeVisible (child);

    addChildComponent (optionsButton);
    addAndMakeVisible (firmwareButton);
    addChildComponent (firmwareSelector);
    addChildComponent (optionsPanel);
    addChildComponent (spinner);

    titleLabel.setJustificationType (juce::Justification::centred);
    sdLabel.setJustificationType (juce::Justification::left);
    versionLabel.setJustificationType (juce::Justification::right);

    // Over everything when shown, so that it also takes the card's clicks while busy.
    spinner.toFront (false);

    loadBankButton.onClick = [this] { loadBankClicked(); };
    upgradeButton.onClick = [this] { upgradeButtonClicked(); };
    locateButton.onClick = [this] { locateClicked(); };
    titleLabel.addMouseListener (this, false);

    firmwareButton.setImages (firmwareIcon.get());
    firmwareButton.onClick = [this] { toggleFirmwareView(); };
    optionsButton.setImages (optionsIcon.get());
    optionsButton.onClick = [this] { toggleOptionsView(); };

    optionSubscription = optionsPanel.getOptionObservable().subscribe ([this] (const OptionSetting& setting)
    {
        const std::lock_guard<std::recursive_mutex> lock (moduleLock);

        if (module != nullptr)
            module->writeOption (setting);
    });
}

void ModuleSummaryPanel::setModule (HardwareModule& moduleToShow)
{
    const juce::Component::SafePointer<ModuleSummaryPanel> safe (this);

    {
        const std::lock_guard<std::recursive_mutex> lock (moduleLock);
        module = &moduleToShow;
        location = moduleToShow.getDevice().location;

        // Runs on whichever thread changes the tree: only post, and only to a card that still lives.
        moduleToShow.onPropertyChanged = [safe] (const juce::Identifier&)
        {
            juce::MessageManager::callAsync ([safe]
            {
                if (auto* card = safe.getComponent())
                {
                    card->refresh();
                    card->resized();
                }
            });
        };
    }

    juce::MessageManager::callAsync ([safe]
    {
        if (auto* card = safe.getComponent())
            card->refresh();
    });
}

void ModuleSummaryPanel::detachModule()
{
    // The module's callback is left in place: a worker may be running it right now, and all
    // it can reach is a refresh that finds no module.
    const std::lock_guard<std::recursive_mutex> lock (moduleLock);
    module = nullptr;
}

HardwareModule* ModuleSummaryPanel::getModule() const
{
    const std::lock_guard<std::recursive_mutex> lock (moduleLock);
    return module;
}

juce::String ModuleSummaryPanel::getLocation() const
{
    const std::lock_guard<std::recursive_mutex> lock (moduleLock);
    return location;
}

rx::observable<SummaryViewId> ModuleSummaryPanel::getSummaryViewObservable() const
{
    return summaryViewSubject.get_observable();
}

//==============================================================================
void ModuleSummaryPanel::refresh()
{
    bool relayoutRow = false;

    {
        const std::lock_guard<std::recursive_mutex> lock (moduleLock);

        if (module == nullptr)
            return;

        relayoutRow = refreshLocked (*module);
    }

    // Outside the lock: the row's layout takes the row's own lock.
    if (relayoutRow)
        if (auto* row = findParentComponentOfClass<ModuleSelectView>())
            row->resized();
}

bool ModuleSummaryPanel::refreshLocked (HardwareModule& m)
{
    const auto state = m.getConnectionState();
    const bool busy = m.isChangingFirmware() || m.isSendingBankPresets();
    bool relayoutRow = false;

    // The cover shows while a busy mark is set, whatever the card shows under it. It stays
    // from the start of a firmware change until the module stands in a state of its own again:
    // connected, or timed out or in its boot loader, from which it does not connect by itself.
    if (busy && ! spinner.isVisible())
    {
        spinner.setVisible (true);
        spinner.startTimer (33);
    }
    else if (! busy && state != ConnectionState::connecting)
    {
        spinner.stopTimer();
        spinner.setVisible (false);
        relayoutRow = true;
    }

    if (m.awaitsReset())
    {
        showStatus ("Reset to " + m.getKnownType());
        upgradeButton.setButtonText ("Reset");
        upgradeButton.setVisible (true);
        return relayoutRow;
    }

    if (state == ConnectionState::timedOut || state == ConnectionState::loaderMode)
    {
        showStatus ("Timed Out");
        return relayoutRow;
    }

    if (! m.isHandshakeComplete())
    {
        showStatus ("Connecting");
        return relayoutRow;
    }

    for (auto* child : std::initializer_list<juce::Component*> { &sdLabel, &morphDisplay, &versionLabel, &loadBankButton,
                                                                 &upgradeButton, &firmwareButton })
        child->setVisible (true);

    juce::String code;

    try
    {
        code = m.getTypeCode();
    }
    catch (const std::runtime_error&)
    {
        return relayoutRow; // no known type yet: keep what is shown
    }

    const int firmware = m.getFirmware();

    titleLabel.setText (code.toUpperCase(), juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    sdLabel.setText (m.hasSdCard() ? "SD" : "No SD", juce::dontSendNotification);
    versionLabel.setText ("v" + juce::String (firmware) + "." + juce::String (m.getVersion()), juce::dontSendNotification);

    optionsButton.setVisible (firmware >= 5);

    if (firmware < 5)
        optionsMode = false;

    optionsPanel.setCvAssignmentVisible (firmware >= 6);

    firmwareSelector.setModule (m);
    firmwareSelector.setVisible (firmwareSelectorMode);
    optionsPanel.setVisible (optionsMode);

    const bool mainPage = ! optionsMode && ! firmwareSelectorMode;
    loadBankButton.setVisible (mainPage);
    locateButton.setVisible (mainPage && firmware >= 5);

    upgradeButton.setVisible (! optionsMode);
    upgradeButton.setEnabled (firmwareSelectorMode || firmware < m.getUpgradeVersion());
    upgradeButton.setButtonText (firmwareSelectorMode ? "Upload Firmware" : "Upgrade Firmware");

    optionsPanel.refresh (m.getProperties());
    repaint();
    return relayoutRow;
}

void ModuleSummaryPanel::showStatus (const juce::String& text)
{
    titleLabel.setText (text, juce::dontSendNotification);

    for (auto* child : std::initializer_list<juce::Component*> { &sdLabel, &versionLabel, &optionsButton, &locateButton,
                                                                 &optionsPanel, &firmwareSelector, &morphDisplay,
                                                                 &loadBankButton, &upgradeButton, &firmwareButton })
        child->setVisible (false);
}

//==============================================================================
void ModuleSummaryPanel::showPage (SummaryViewId page)
{
    optionsMode = page == SummaryViewId::options;
    firmwareSelectorMode = page == SummaryViewId::firmware;

    summaryViewSubject.get_subscriber().on_next (page);

    refresh();
    resized();
}

void ModuleSummaryPanel::toggleOptionsView()  { showPage (optionsMode ? SummaryViewId::main : SummaryViewId::options); }
void ModuleSummaryPanel::toggleFirmwareView() { showPage (firmwareSelectorMode ? SummaryViewId::main : SummaryViewId::firmware); }

// The actions are called without the module lock: they may run a modal folder chooser or
// change the module list, and a worker detaching a card must never wait for either. Only
// the upload thread removes modules, and it is not running while the cards take clicks.
void ModuleSummaryPanel::upgradeButtonClicked()
{
    auto* m = getModule();

    if (m == nullptr || actions == nullptr)
        return;

    // The page flags outlast a status: a card that offers the reset resets, whatever page it
    // had open before.
    if (firmwareSelectorMode && ! m->awaitsReset())
        actions->uploadFirmware (*m, firmwareSelector.getSelection());
    else
        actions->upgradeFirmware (*m);
}

void ModuleSummaryPanel::loadBankClicked()
{
    if (auto* m = getModule(); m != nullptr && actions != nullptr)
        actions->loadBank (*m);
}

void ModuleSummaryPanel::locateClicked()
{
    const std::lock_guard<std::recursive_mutex> lock (moduleLock);

    if (module != nullptr)
        module->trigger();
}

//==============================================================================
void ModuleSummaryPanel::mouseUp (const juce::MouseEvent& e)
{
    // Back to the main page the same way as the page buttons: laid out, and published.
    if (e.eventComponent == &titleLabel)
        showPage (SummaryViewId::main);
}

void ModuleSummaryPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (getLocalBounds().reduced (1).toFloat(), 4.0f, 1.0f);
}

void ModuleSummaryPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    titleLabel.setBounds (35, 8, 133, 28);
    versionLabel.setBounds (w - 56, h - 28, 50, 28);
    sdLabel.setBounds (6, h - 28, 50, 28);
    morphDisplay.setBounds ((w - 50) / 2, 40, 50, 50);

    if (locateButton.isVisible())
        locateButton.setBounds (32, 120, 140, 28);

    loadBankButton.setBounds (32, locateButton.isVisible() ? 158 : 120, 140, 28);
    upgradeButton.setBounds (32, 196, 140, 28);
    spinner.setBounds (0, 0, w, h);
    optionsButton.setBounds (8, 8, 24, 24);
    firmwareButton.setBounds (w - 32, 8, 24, 24);
    firmwareSelector.setBounds (8, 120, w - 16, 66);
    optionsPanel.setBounds (8, 120, w - 16, 122);
}

} // namespace tulo
