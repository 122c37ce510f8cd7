/*
 * Checks TuloLookAndFeel's embedded fonts, its colour scheme and its combo box drawing. The fonts
 * come from one Fonts object reached through juce::SharedResourcePointer, so the tests and the
 * look-and-feel read the same fonts. A label's font is picked from its component name, so the
 * label cases vary only the name and expect a style and a size. The combo box tests paint the box
 * into a blank image and read the green channel in chosen zones to tell the arrow from the
 * background.
 */
#include "ui/TuloLookAndFeel.h"

#include <gtest/gtest.h>

using tulo::Fonts;
using tulo::TuloLookAndFeel;

TEST (Fonts, FiveEmbeddedWeightsLoad)
{
    juce::SharedResourcePointer<Fonts> fonts;

    // The field ultraLight is expected to hold the style named "ExtraLight"; the loop removes
    // spaces from the reported style before comparing.
    const std::pair<juce::Font*, const char*> weights[] = {
        { &fonts->regular, "Regular" }, { &fonts->light, "Light" }, { &fonts->semiBold, "SemiBold" },
        { &fonts->bold, "Bold" }, { &fonts->ultraLight, "ExtraLight" }
    };

    for (auto& [font, style] : weights)
    {
        EXPECT_EQ (font->getTypefaceName(), "Inter") << style;
        EXPECT_EQ (font->getTypefaceStyle().removeCharacters (" "), style);
        // A positive width shows the font's glyphs are usable, not only that its names match.
        EXPECT_GT (font->getStringWidthFloat ("Kick"), 0.0f) << style;
    }
}

TEST (TuloLookAndFeel, LabelFontIsChosenByTheLabelsName)
{
    TuloLookAndFeel lf;
    juce::SharedResourcePointer<Fonts> fonts;

    struct Case { const char* name; const juce::Font& font; float points; };
    // The rows show the rules: a whole name of "title" in any case gives 22 points; contains-tests
    // are case-sensitive, so "helptitle" falls to the default; when a name matches two rows the
    // earlier row decides; an empty or unknown name gets semiBold at 14.
    const Case cases[] = {
        { "Title", fonts->semiBold, 22.0f },
        { "TITLE", fonts->semiBold, 22.0f },
        { "Subtitle", fonts->semiBold, 14.0f },        // "title" must be the whole name
        { "HelpTitleLabel", fonts->regular, 30.0f },
        { "helptitle", fonts->semiBold, 14.0f },       // the contains-tests respect case
        { "OptionsHelpLabel", fonts->regular, 16.0f },
        { "EmailHelpLabel", fonts->regular, 16.0f },   // the earlier row wins
        { "Email", fonts->regular, 36.0f },
        { "No SD Card", fonts->semiBold, 14.0f },
        { "", fonts->semiBold, 14.0f },
    };

    for (const auto& c : cases)
    {
        juce::Label label (c.name, "text");
        // The label starts at 50 points, so each expected size must come from the look-and-feel
        // and not from the label's own font.
        label.setFont (juce::Font (50.0f));
        const auto font = lf.getLabelFont (label);

        EXPECT_EQ (font.getTypefaceStyle(), c.font.getTypefaceStyle()) << c.name;
        EXPECT_FLOAT_EQ (font.getHeightInPoints(), c.points) << c.name;
    }
}

TEST (TuloLookAndFeel, ButtonFontIsFourteenPointsWhateverTheHeight)
{
    TuloLookAndFeel lf;
    juce::TextButton button ("Upload Firmware");

    // Two heights far apart show that the height argument does not change the size.
    for (int height : { 20, 60 })
        EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, height).getHeightInPoints(), 14.0f);
}

TEST (TuloLookAndFeel, ColoursOfTheScheme)
{
    TuloLookAndFeel lf;
    const auto grey = juce::Colour (0xff5b5b5b);

    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff555555));
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonOnColourId), grey);
    EXPECT_EQ (lf.findColour (juce::ComboBox::outlineColourId), grey);
    EXPECT_EQ (lf.findColour (juce::ListBox::outlineColourId), grey);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff555555));
    EXPECT_EQ (lf.findColour (juce::PopupMenu::headerTextColourId), juce::Colours::white);
}

namespace
{
/** Draws a combo box of the given size with the look-and-feel, as its paint would. */
juce::Image renderComboBox (TuloLookAndFeel& lf, int width, int height, bool enabled)
{
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.setSize (width, height);
    box.setEnabled (enabled);

    // The image starts cleared, so any green read back was put there by drawComboBox.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    // Not pressed, with the button area spanning the whole box.
    lf.drawComboBox (g, width, height, false, 0, 0, width, height, box);
    box.setLookAndFeel (nullptr);
    return image;
}

// Takes the largest green value in the area; an empty area gives 0.
int brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            most = juce::jmax (most, (int) image.getPixelAt (x, y).getGreen());
    return most;
}
} // namespace

TEST (TuloLookAndFeel, ComboBoxArrowIsBrightWhenEnabledAndFaintWhenNot)
{
    TuloLookAndFeel lf;
    const auto arrowZone = juce::Rectangle<int> (82, 10, 12, 12);    // around (85..91, 13..18)
    const auto textZone = juce::Rectangle<int> (4, 4, 76, 22);

    const auto enabled = renderComboBox (lf, 100, 30, true);
    const auto disabled = renderComboBox (lf, 100, 30, false);

    // The enabled arrow must be near white, the disabled one a mid grey between 0x60 and 0x90.
    EXPECT_GT (brightest (enabled, arrowZone), 0xe0);
    EXPECT_GT (brightest (disabled, arrowZone), 0x60);
    EXPECT_LT (brightest (disabled, arrowZone), 0x90);
    // 0x55 is the green of the 0xff555555 fill, so no arrow or text pixel strays left of the arrow
    // zone.
    EXPECT_EQ (brightest (enabled, textZone), 0x55); // nothing but the background there
}

TEST (TuloLookAndFeel, NarrowComboBoxKeepsItsArrowZoneAndATinyTextArea)
{
    TuloLookAndFeel lf;
    const auto image = renderComboBox (lf, 20, 30, true);

    EXPECT_EQ (brightest (image, { 1, 5, 3, 20 }), 0x55);    // left of the arrow, inside the outline
    EXPECT_GT (brightest (image, { 4, 10, 2, 10 }), 0xa0);   // the arrow's first stroke at x = 5

    juce::ComboBox box;
    juce::Label label;
    box.setSize (20, 30);
    lf.positionComboBoxText (box, label);
    // On a 20 pixel box the text keeps a one-pixel inset: x from 1, only 2 wide, and the height 30
    // less 2.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (1, 1, 2, 28));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 16.0f);
}
