#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's content: a fixed 1120 x 340 area. */
class MainComponent : public juce::Component
{
public:
    MainComponent();

    static constexpr int width = 1120;
    static constexpr int height = 340;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
