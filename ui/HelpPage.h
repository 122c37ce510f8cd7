#pragma once

#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace tulo
{

/** One help page: white texts in fixed boxes and short white lines that lead from each text
    to the card it explains. It fills no background and lets every click through.
*/
class HelpPage : public juce::Component
{
public:
    struct Text
    {
        juce::String text;
        juce::Rectangle<int> box;
    };

    HelpPage (std::vector<Text> texts, std::vector<juce::Point<int>> lines);

    void paint (juce::Graphics&) override;

    /** A callout line: 25 x 1 from its top-left point. */
    static juce::Rectangle<int> lineAt (juce::Point<int> topLeft) { return { topLeft.x, topLeft.y, 25, 1 }; }

    /** The size of the texts, where they fit their boxes. */
    static constexpr float pointHeight = 16.0f;

    /** Text i as it is drawn in its box: white, the regular weight, at the largest size up to
        16 points at which it fits its box.
    */
    const juce::AttributedString& getString (size_t index) const { return strings[index]; }

    const std::vector<Text> texts;
    const std::vector<juce::Point<int>> lines;

private:
    juce::SharedResourcePointer<Fonts> fonts;
    std::vector<juce::AttributedString> strings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpPage)
};

} // namespace tulo
