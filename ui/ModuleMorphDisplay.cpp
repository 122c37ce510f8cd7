/*
 * Draws four equal red squares in a two-by-two grid, sized from the component's shorter side.
 */
#include "ui/ModuleMorphDisplay.h"

namespace tulo
{

std::array<juce::Rectangle<float>, 4> ModuleMorphDisplay::squaresFor (juce::Rectangle<int> bounds)
{
    // With 50x50 bounds, s is 50, gap is 5, side is 20 and far is 30, so the squares start at 5
    // and 30 and end flush at 50.
    const auto s = (float) juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto gap = 0.1f * s;
    const auto side = (s - 2.0f * gap) / 2.0f;
    const auto far = 2.0f * gap + side;

    return { juce::Rectangle<float> (gap, gap, side, side), juce::Rectangle<float> (far, gap, side, side),
             juce::Rectangle<float> (gap, far, side, side), juce::Rectangle<float> (far, far, side, side) };
}

void ModuleMorphDisplay::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffff0000));

    for (const auto& square : squaresFor (getLocalBounds()))
        g.fillRect (square);
}

} // namespace tulo
