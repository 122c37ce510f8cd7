/*
 * Sets one grey-and-white palette as the default colours of buttons, combo boxes, list boxes and
 * popup menus, and replaces some fonts and the combo box drawing. drawComboBox and
 * positionComboBoxText share an 18-pixel arrow zone at the box's right edge, so the two must
 * change together. Fonts come from a shared Fonts instance, and label fonts are picked from the
 * label's component name.
 */
#include "ui/TuloLookAndFeel.h"

#include "ui/FittedText.h"

namespace tulo
{

TuloLookAndFeel::TuloLookAndFeel()
{
    const juce::Colour face (0xff555555);
    const auto edge = juce::Colours::grey.darker (0.4f);
    const auto text = juce::Colours::white;

    setColour (juce::TextButton::buttonColourId, face);
    // Toggled-on buttons take the darker edge grey, so their state shows against the face grey.
    setColour (juce::TextButton::buttonOnColourId, edge);
    setColour (juce::TextButton::textColourOnId, text);
    setColour (juce::TextButton::textColourOffId, text);
    setColour (juce::ComboBox::outlineColourId, edge);
    setColour (juce::ComboBox::textColourId, text);
    setColour (juce::ComboBox::backgroundColourId, face);
    setColour (juce::ComboBox::arrowColourId, text);
    setColour (juce::ComboBox::buttonColourId, face);
    setColour (juce::ListBox::backgroundColourId, face);
    setColour (juce::ListBox::textColourId, text);
    setColour (juce::ListBox::outlineColourId, edge);
    setColour (juce::PopupMenu::backgroundColourId, face);
    setColour (juce::PopupMenu::textColourId, text);
    setColour (juce::PopupMenu::headerTextColourId, text);
}

juce::Font TuloLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // Every text button gets this size whatever its height.
    return fonts->regular.withPointHeight (14.0f);
}

void TuloLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                    juce::ComboBox& box)
{
    // Square corners inside property panels' choice rows, 3-pixel rounded corners everywhere else.
    const auto cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 3.0f;

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, cornerSize);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // Inset by half a pixel so the 1-pixel stroke falls on whole pixels; jmax keeps a zero-sized
    // box from giving a negative rectangle.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1),
                            cornerSize, 1.0f);

    // A chevron in the last 18 pixels: for a 200×30 box it runs through (185,13), (188,18) and
    // (191,13).
    const auto x0 = (float) (width - 18);
    const auto cy = (float) (height / 2);

    juce::Path arrow;
    arrow.startNewSubPath (x0 + 3.0f, cy - 2.0f);
    arrow.lineTo (x0 + 6.0f, cy + 3.0f);
    arrow.lineTo (x0 + 9.0f, cy - 2.0f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

void TuloLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, 1, box.getWidth() - 18, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font TuloLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto name = label.getName();

    // An exact match with case ignored, so "HelpTitle" does not land here; the contains checks
    // below are case-sensitive, and the first one that matches wins.
    if (name.equalsIgnoreCase ("title"))
        return fonts->semiBold.withPointHeight (22.0f);

    // The help labels have fixed boxes: each of their lines must stand whole in the box.
    const auto helpFont = [&label, this] (float points)
    {
        // Measured at each call, so the fit follows the label's current size and text.
        const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        return FittedText::forLines (fonts->regular, points, label.getText(), area);
    };

    if (name.contains ("HelpTitle"))
        return helpFont (30.0f);

    if (name.contains ("HelpLabel"))
        return helpFont (16.0f);

    if (name.contains ("Email"))
        return fonts->regular.withPointHeight (36.0f);

    return fonts->semiBold.withPointHeight (14.0f);
}

} // namespace tulo
