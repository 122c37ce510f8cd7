/*
 * Turns the user's toggle and combo changes into OptionSetting values pushed through an Rx
 * subject, and shows stored module properties without publishing them. refresh reads the keys "0",
 * "2", "3" and "4" from the property tree, while the click handlers publish option numbers 0 to 3.
 * The control-voltage combos and their labels start hidden until setCvAssignmentVisible shows
 * them.
 */
#include "ui/ModuleOptionsPanel.h"

namespace tulo
{

ModuleOptionsPanel::ModuleOptionsPanel()
{
    // The first item ID is 1, so the three entries get IDs 1 to 3 and item indices 0 to 2, leaving
    // ID 0 free for no selection.
    xCvCombo.addItemList ({ "X Morph", "Tune Unipolar", "Tune Bipolar" }, 1);
    yCvCombo.addItemList ({ "Y Morph", "Decay Unipolar", "Decay Bipolar" }, 1);

    addAndMakeVisible (alwaysLoadFromSdToggle);
    addAndMakeVisible (buttonTriggersSoundToggle);
    addChildComponent (xCvLabel);
    addChildComponent (yCvLabel);
    addChildComponent (xCvCombo);
    addChildComponent (yCvCombo);

    alwaysLoadFromSdToggle.onClick = [this] { alwaysLoadFromSdClicked(); };
    buttonTriggersSoundToggle.onClick = [this] { buttonTriggersSoundClicked(); };
    xCvCombo.onChange = [this] { xCvAssignmentChanged(); };
    yCvCombo.onChange = [this] { yCvAssignmentChanged(); };
}

rx::observable<OptionSetting> ModuleOptionsPanel::getOptionObservable() const
{
    // Subscribers receive only the settings published after they subscribe.
    return optionSubject.get_observable();
}

void ModuleOptionsPanel::setCvAssignmentVisible (bool visible)
{
    for (auto* c : std::initializer_list<juce::Component*> { &xCvCombo, &yCvCombo, &xCvLabel, &yCvLabel })
        c->setVisible (visible);
}

void ModuleOptionsPanel::refresh (const juce::ValueTree& properties)
{
    if (properties.hasProperty ("0"))
        alwaysLoadFromSdToggle.setToggleState ((bool) properties["0"], juce::dontSendNotification);

    // The module stores 7 for "on": bit 1 is the switch.
    if (properties.hasProperty ("2"))
        buttonTriggersSoundToggle.setToggleState (((int) properties["2"] & 2) != 0, juce::dontSendNotification);

    if (properties.hasProperty ("3"))
        showChoice (xCvCombo, properties["3"]);

    if (properties.hasProperty ("4"))
        showChoice (yCvCombo, properties["4"]);
}

void ModuleOptionsPanel::showChoice (juce::ComboBox& combo, const juce::var& storedIndex)
{
    const int index = (int) storedIndex;

    // Only shown: a notification would publish the stored value, which would be written back.
    if (juce::isPositiveAndBelow (index, combo.getNumItems()))
        combo.setSelectedItemIndex (index, juce::dontSendNotification);
    else
        combo.setSelectedId (0, juce::dontSendNotification);
}

void ModuleOptionsPanel::resized()
{
    const int w = getWidth();

    // The two toggles sit in rows 28 pixels apart, then the two combos in 25-pixel rows beside a
    // 50-pixel label column.
    alwaysLoadFromSdToggle.setBounds (0, 3, w, 28);
    buttonTriggersSoundToggle.setBounds (0, 31, w, 28);
    xCvLabel.setBounds (0, 59, 50, 25);
    yCvLabel.setBounds (0, 87, 50, 25);
    xCvCombo.setBounds (50, 59, w - 50, 25);
    yCvCombo.setBounds (50, 87, w - 50, 25);
}

void ModuleOptionsPanel::alwaysLoadFromSdClicked()    { publish (0, alwaysLoadFromSdToggle.getToggleState() ? 1 : 0); }
void ModuleOptionsPanel::buttonTriggersSoundClicked() { publish (1, buttonTriggersSoundToggle.getToggleState() ? 1 : 0); }
void ModuleOptionsPanel::xCvAssignmentChanged()       { publish (2, xCvCombo.getSelectedItemIndex()); }
void ModuleOptionsPanel::yCvAssignmentChanged()       { publish (3, yCvCombo.getSelectedItemIndex()); }

// on_next runs each current subscriber synchronously on the calling thread, which for a click is
// the message thread.
void ModuleOptionsPanel::publish (int option, int value)
{
    optionSubject.get_subscriber().on_next (OptionSetting { option, value });
}

} // namespace tulo
