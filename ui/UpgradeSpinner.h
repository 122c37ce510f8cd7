#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tulo
{

/** The translucent cover of a busy card with the look-and-feel's spinning wait animation.
    Its owner starts the timer (33 ms) when it shows it and stops it when it hides it.
*/
class UpgradeSpinner : public juce::Component,
                       private juce::Timer
{
public:
    UpgradeSpinner() = default;

    void paint (juce::Graphics&) override;

    using juce::Timer::isTimerRunning;
    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;

    static constexpr int spinnerSize = 96;

    /** Where the animation is drawn: a square of spinnerSize centred in the component. */
    juce::Rectangle<int> getSpinnerArea() const;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpgradeSpinner)
};

} // namespace tulo
