#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tulo
{

/** A white cross corner to corner; a click (on release) calls onClick. */
class CloseButton : public juce::Component
{
public:
    CloseButton() = default;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CloseButton)
};

} // namespace tulo
