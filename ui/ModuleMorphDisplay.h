#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tulo
{

/** The card's fixed emblem: four red squares in a two-by-two grid. */
class ModuleMorphDisplay : public juce::Component
{
public:
    ModuleMorphDisplay() = default;

    void paint (juce::Graphics&) override;

    /** The four squares for a display of the given size, row by row. */
    static std::array<juce::Rectangle<float>, 4> squaresFor (juce::Rectangle<int> bounds);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleMorphDisplay)
};

} // namespace tulo
