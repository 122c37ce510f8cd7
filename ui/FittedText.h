#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace tulo
{

/** Sizes a text to a fixed box: the largest point height, up to the one the design asks for,
    at which the text fits, wrapped on word boundaries only. Steps down by half a point to a
    smallest size, which is used when nothing larger fits.
*/
class FittedText
{
public:
    /** The largest point height from `largest` down that `fits`, or the smallest one. */
    static float largestPointHeight (float largest, const std::function<bool (float pointHeight)>& fits);

    /** Laid out to the box's width, the text runs neither below the box nor past its right
        edge (no word is wider than the box).
    */
    static bool fits (const juce::AttributedString& text, juce::Rectangle<int> box);

    /** The font at the largest point height at which every line of the text fits the area
        whole, on a line of its own, and all lines fit its height. An empty area (not laid
        out yet) keeps `largest`.
    */
    static juce::Font forLines (const juce::Font& font, float largest, const juce::String& text, juce::Rectangle<int> area);

    static constexpr float smallestPointHeight = 8.0f;
    static constexpr float step = 0.5f;
};

} // namespace tulo
