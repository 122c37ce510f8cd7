#pragma once

#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** The card's "Locate" button: the look-and-feel's button background with a crosshair icon
    at the left and the word centred.
*/
class LocateButton : public juce::Button
{
public:
    LocateButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::SharedResourcePointer<Fonts> fonts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LocateButton)
};

} // namespace tulo
