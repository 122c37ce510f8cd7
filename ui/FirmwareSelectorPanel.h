#pragma once

#include "firmware/FirmwareSpec.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tulo
{

class HardwareModule;

/** The card's firmware page: a drum type and a firmware version to flash. It starts on
    "Kick" and "7", and takes the module's own type the first time it sees a module.
*/
class FirmwareSelectorPanel : public juce::Component
{
public:
    FirmwareSelectorPanel();

    /** Selects the module's drum type, once for the life of the panel. */
    void setModule (const HardwareModule& module);

    /** The chosen display name ("HiHat") and version. */
    FirmwareSpec getSelection() const;

    void resized() override;

    juce::Label zedaLabel { {}, "Raza" };
    juce::Label versionLabel { {}, "Version" };
    juce::ComboBox typeCombo { "Model Select" };
    juce::ComboBox versionCombo { "Version Select" };

    const std::vector<juce::String> typeNames { "Kick", "Snare", "HiHat", "Clap", "Tazza" };
    const std::vector<int> versions { 3, 5, 6, 7 };

private:
    bool typeSelected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareSelectorPanel)
};

} // namespace tulo
