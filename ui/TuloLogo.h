#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tulo
{

/** The wordmark: a large image for the empty window and a small one for the bottom bar.
    A click on either image (on release) calls onClick.
*/
class TuloLogo : public juce::Component
{
public:
    TuloLogo();
    ~TuloLogo() override;

    /** Shows the large image and hides the small one, or the reverse. */
    void setLarge (bool large);

    bool isLarge() const { return largeImage->isVisible(); }

    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    std::unique_ptr<juce::Drawable> largeImage;
    std::unique_ptr<juce::Drawable> smallImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TuloLogo)
};

} // namespace tulo
