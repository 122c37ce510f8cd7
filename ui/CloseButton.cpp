/*
 * Draws the button as two 2-pixel white diagonals across its bounds, and fires onClick on mouse
 * release; with no callback set, a click does nothing.
 */
#include "ui/CloseButton.h"

namespace tulo
{

void CloseButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colours::white);
    g.drawLine (0.0f, 0.0f, w, h, 2.0f);
    g.drawLine (w, 0.0f, 0.0f, h, 2.0f);
}

void CloseButton::mouseUp (const juce::MouseEvent&)
{
    if (onClick != nullptr)
        onClick();
}

} // namespace tulo
