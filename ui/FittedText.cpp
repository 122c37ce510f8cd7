/*
 * Finds the largest point height at which a text fits a box by stepping down from the requested
 * size. fits lays out word-wrapped attributed text to the box width and checks both its height and
 * each line's right end. forLines instead checks unwrapped lines by plain font metrics.
 */
#include "ui/FittedText.h"

namespace tulo
{

float FittedText::largestPointHeight (float largest, const std::function<bool (float)>& fits)
{
    // From 16 the loop tries 16, 15.5, down to 8.5, and stops before 8. It returns 8 whether or
    // not that size fits.
    for (float points = largest; points > smallestPointHeight; points -= step)
        if (fits (points))
            return points;

    return smallestPointHeight;
}

bool FittedText::fits (const juce::AttributedString& text, juce::Rectangle<int> box)
{
    juce::TextLayout layout;
    layout.createLayout (text, (float) box.getWidth());

    if (layout.getHeight() > (float) box.getHeight())
        return false;

    // Wrapping by word cannot split a word, so a word wider than the box shows up as a line whose
    // bounds end past the width.
    for (int i = 0; i < layout.getNumLines(); ++i)
        if (layout.getLine (i).getLineBoundsX().getEnd() > (float) box.getWidth())
            return false;

    return true;
}

juce::Font FittedText::forLines (const juce::Font& font, float largest, const juce::String& text, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return font.withPointHeight (largest);

    const auto lines = juce::StringArray::fromLines (text);

    return font.withPointHeight (largestPointHeight (largest, [&] (float points)
    {
        const auto sized = font.withPointHeight (points);

        // Each line takes one font height, so three lines at a 20-pixel font height need 60 pixels
        // of area.
        if ((float) lines.size() * sized.getHeight() > (float) area.getHeight())
            return false;

        for (const auto& line : lines)
            if (sized.getStringWidthFloat (line) > (float) area.getWidth())
                return false;

        return true;
    }));
}

} // namespace tulo
