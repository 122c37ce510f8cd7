#include "ui/TuloLogo.h"

#include <ImageData.h>

namespace tulo
{

TuloLogo::TuloLogo()
    : largeImage (juce::Drawable::createFromImageData (ImageData::Logo_WhiteOnBlack_png, ImageData::Logo_WhiteOnBlack_pngSize)),
      smallImage (juce::Drawable::createFromImageData (ImageData::Logo_WhiteOnBlack_Small_png, ImageData::Logo_WhiteOnBlack_Small_pngSize))
{
    addChildComponent (*largeImage);
    addChildComponent (*smallImage);

    largeImage->setTransformToFit ({ 0.0f, 0.0f, 423.0f, 177.0f }, juce::RectanglePlacement::centred);
    smallImage->setTopLeftPosition (0, 0);

    // Drawables let clicks through to their parent, so the logo itself sees them.
}

TuloLogo::~TuloLogo() = default;

void TuloLogo::setLarge (bool large)
{
    largeImage->setVisible (large);
    smallImage->setVisible (! large);
}

void TuloLogo::mouseUp (const juce::MouseEvent& e)
{
    // A press that is dragged off the image and released elsewhere is no click.
    const auto& image = largeImage->isVisible() ? *largeImage : *smallImage;

    if (! image.isVisible() || ! image.getBoundsInParent().contains (e.getPosition()))
        return;

    if (onClick != nullptr)
        onClick();
}

} // namespace tulo
