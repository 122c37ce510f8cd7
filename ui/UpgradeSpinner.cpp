/*
 * Covers the whole component with a dark translucent rounded panel and draws the look-and-feel's
 * wait animation centred on it. Each timer tick only repaints; the animation moves because the
 * look-and-feel draws it from the current time.
 */
#include "ui/UpgradeSpinner.h"

namespace tulo
{

juce::Rectangle<int> UpgradeSpinner::getSpinnerArea() const
{
    // For a 300×200 component the square starts at (102, 52) and is 96 pixels wide.
    return { (int) ((getWidth() - spinnerSize) * 0.5), (int) ((getHeight() - spinnerSize) * 0.5), spinnerSize, spinnerSize };
}

void UpgradeSpinner::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x66));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    const auto area = getSpinnerArea();
    getLookAndFeel().drawSpinningWaitAnimation (g, juce::Colours::white, area.getX(), area.getY(),
                                                area.getWidth(), area.getHeight());
}

void UpgradeSpinner::timerCallback()
{
    repaint();
}

} // namespace tulo
