/*
 * Paints the whole button itself. It draws the look-and-feel's background in the text-button
 * colour, then the icon in a square inset 4 pixels at the left, then the button text centred in
 * 14-point regular type across the full bounds.
 */
#include "ui/LocateButton.h"

#include <ImageData.h>

namespace tulo
{

LocateButton::LocateButton()
    : juce::Button ("Locate"),
      icon (juce::Drawable::createFromImageData (ImageData::LocateIcon_png, ImageData::LocateIcon_pngSize))
{
    setButtonText ("Locate");
}

void LocateButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId),
                                           shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour (juce::Colours::white);

    // The square's side is the height less 8, never negative, so on a 30-pixel button the icon
    // fills 4 to 26 on both axes.
    const auto side = (float) juce::jmax (0, getHeight() - 8);
    icon->drawWithin (g, { 4.0f, 4.0f, side, side }, juce::RectanglePlacement::centred, 1.0f);

    g.setFont (fonts->regular.withPointHeight (14.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

} // namespace tulo
