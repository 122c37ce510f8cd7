/*
 * At construction, builds one white, word-wrapped attributed string for each help text. Each
 * string is sized by FittedText to the largest point height, up to 16, at which it fits its fixed
 * box. paint then fills each callout line and draws string i in box i.
 */
#include "ui/HelpPage.h"

#include "ui/FittedText.h"

namespace tulo
{

namespace
{
juce::AttributedString helpString (const juce::String& text, const juce::Font& font)
{
    juce::AttributedString s;
    s.append (text, font, juce::Colours::white);
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (0.0f);
    s.setReadingDirection (juce::AttributedString::natural);
    return s;
}
} // namespace

HelpPage::HelpPage (std::vector<Text> textsToShow, std::vector<juce::Point<int>> linesToDraw)
    : texts (std::move (textsToShow)), lines (std::move (linesToDraw))
{
    // Neither the page nor its children take clicks, so the card beneath stays usable.
    setInterceptsMouseClicks (false, false);

    // The boxes are fixed: a text that does not fit at the full size is set smaller.
    for (const auto& t : texts)
    {
        // Each candidate size rebuilds the whole string, so fit is judged with the same wrapping
        // and font that paint later draws with.
        const auto sized = [&] (float points) { return helpString (t.text, fonts->regular.withPointHeight (points)); };
        const auto points = FittedText::largestPointHeight (pointHeight, [&] (float p) { return FittedText::fits (sized (p), t.box); });
        strings.push_back (sized (points));
    }
}

void HelpPage::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);

    for (auto point : lines)
        g.fillRect (lineAt (point));

    for (size_t i = 0; i < texts.size(); ++i)
        strings[i].draw (g, texts[i].box.toFloat());
}

} // namespace tulo
