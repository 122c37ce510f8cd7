#pragma once

#include "connection/OptionSetting.h"

#include "rx/Subject.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** The card's options page: two switches and two control-voltage choices. Each change is
    published as an OptionSetting (option index, value); the stored values are shown from the
    module's "MODULE_PROPERTIES" tree.

    The choices are published and read back by item index (0 to 2); -1 means none.
*/
class ModuleOptionsPanel : public juce::Component
{
public:
    ModuleOptionsPanel();

    rx::observable<OptionSetting> getOptionObservable() const;

    /** Shows or hides both control-voltage choices with their labels (firmware 6 and later). */
    void setCvAssignmentVisible (bool visible);

    /** Shows the stored values that the tree holds; properties it lacks leave their control as
        it is. Nothing is published: only the user's changes are.
    */
    void refresh (const juce::ValueTree& properties);

    void resized() override;

    juce::ToggleButton alwaysLoadFromSdToggle { "Always Load From SD" };
    juce::ToggleButton buttonTriggersSoundToggle { "Button Triggers Sound" };
    juce::Label xCvLabel { {}, "X CV" };
    juce::Label yCvLabel { {}, "Y CV" };
    juce::ComboBox xCvCombo;
    juce::ComboBox yCvCombo;

private:
    void alwaysLoadFromSdClicked();
    void buttonTriggersSoundClicked();
    void xCvAssignmentChanged();
    void yCvAssignmentChanged();
    void publish (int option, int value);

    static void showChoice (juce::ComboBox&, const juce::var& storedIndex);

    rx::subjects::subject<OptionSetting> optionSubject;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleOptionsPanel)
};

} // namespace tulo
