#pragma once

#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** The program's grey-and-white scheme on JUCE's dark V4 look: fixed button font, label fonts
    chosen by the label's component name, and combo boxes with a narrow arrow zone.
*/
class TuloLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TuloLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** "title" (any case) 22 pt SemiBold; "HelpTitle" 30 pt, "HelpLabel" 16 pt, "Email" 36 pt
        Regular; anything else 14 pt SemiBold. The two help sizes shrink where needed, so that
        each line of the label stands whole in its box. The label's own font is not used.
    */
    juce::Font getLabelFont (juce::Label&) override;

private:
    juce::SharedResourcePointer<Fonts> fonts;
};

} // namespace tulo
