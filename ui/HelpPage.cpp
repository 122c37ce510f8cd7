#include "ui/HelpPage.h"

namespace tulo
{

HelpPage::HelpPage (std::vector<Text> textsToShow, std::vector<juce::Point<int>> linesToDraw)
    : texts (std::move (textsToShow)), lines (std::move (linesToDraw))
{
    setInterceptsMouseClicks (false, false);

    for (const auto& t : texts)
    {
        juce::AttributedString s;
        s.append (t.text, fonts->regular.withPointHeight (16.0f), juce::Colours::white);
        s.setJustification (juce::Justification::left);
        s.setWordWrap (juce::AttributedString::byWord);
        s.setLineSpacing (0.0f);
        s.setReadingDirection (juce::AttributedString::natural);
        strings.push_back (std::move (s));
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
