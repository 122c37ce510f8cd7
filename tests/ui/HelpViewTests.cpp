/*
 * Tests HelpView, the overlay with one help page for each card page: main, options and firmware.
 * It checks the fixed layout and label texts, each page's text boxes and connector lines, the
 * headless rendering, how the view follows a card's summary-view observable, and going back to the
 * modules view through Actions. It also checks that every text fits its box in the embedded
 * typeface. The two local misfit helpers lay text out the way JUCE draws it and report each
 * overflow or mid-word wrap as text, so an empty string means the text fits.
 */
#include "ui/HelpView.h"
#include "ui/TuloLookAndFeel.h"
#include "ui/ModuleSummaryPanel.h"

#include "app/Actions.h"

#include "TestModule.h"

#include <gtest/gtest.h>

#include <set>

using namespace tulo::test;
using tulo::HelpView;
using tulo::SummaryViewId;

namespace
{
using Points = std::vector<juce::Point<int>>;
using Boxes = std::vector<juce::Rectangle<int>>;

// Collects the box of each text on a page in order, so a whole page's layout compares in a single
// EXPECT_EQ.
Boxes boxesOf (const tulo::HelpPage& page)
{
    Boxes boxes;
    for (auto& t : page.texts)
        boxes.push_back (t.box);
    return boxes;
}

// Joins the names of the visible pages with commas, so a check sees both which page shows and that
// no other page shows with it.
juce::String visiblePages (HelpView& view)
{
    juce::StringArray names;
    if (view.mainHelp.isVisible()) names.add ("main");
    if (view.optionsHelp.isVisible()) names.add ("options");
    if (view.firmwareHelp.isVisible()) names.add ("firmware");
    return names.joinIntoString (",");
}
} // namespace

TEST (HelpView, LayoutAndLabels)
{
    HelpView view;
    view.setSize (1010, 340);

    // Each row gives a child, its bounds at 1010 x 340, its component name and, for labels, the
    // text it must show. A nullptr text skips the text check, and the three pages each fill the
    // whole view.
    const std::tuple<juce::Component*, juce::Rectangle<int>, const char*, const char*> rows[] = {
        { &view.backButton, { 10, 306, 24, 24 }, "Help", nullptr },
        { &view.titleLabel, { 12, 12, 200, 34 }, "HelpTitleLabel", "Main" },
        { &view.titlePanelLabel, { 12, 44, 150, 34 }, "HelpTitlePanelLabel", "Panel" },
        { &view.optionsLabel, { 252, 10, 80, 50 }, "OptionsHelpLabel", "Options\n(v5 Only)" },
        { &view.firmwareLabel, { 580, 8, 80, 50 }, "FirmwareHelpLabel", "Firmware\nSelector" },
        { &view.mainHelp, { 0, 0, 1010, 340 }, "", nullptr },
        { &view.optionsHelp, { 0, 0, 1010, 340 }, "", nullptr },
        { &view.firmwareHelp, { 0, 0, 1010, 340 }, "", nullptr },
    };

    for (auto& [child, bounds, name, text] : rows)
    {
        EXPECT_EQ (child->getBounds(), bounds) << name;
        EXPECT_EQ (child->getName(), name);

        if (text != nullptr)
        {
            // Only rows with a text are labels, so this cast yields a label here.
            EXPECT_EQ (dynamic_cast<juce::Label*> (child)->getText(), text);
        }
    }

    // A fresh view shows only its main page.
    EXPECT_EQ (visiblePages (view), "main");
}

TEST (HelpView, PagesBoxesAndLines)
{
    HelpView view;

    EXPECT_EQ (boxesOf (view.mainHelp), (Boxes { { 10, 128, 300, 50 }, { 10, 188, 300, 100 }, { 584, 117, 300, 150 } }));
    EXPECT_EQ (view.mainHelp.lines, (Points { { 327, 146 }, { 327, 223 }, { 550, 183 } }));
    EXPECT_EQ (boxesOf (view.optionsHelp), (Boxes { { 10, 110, 320, 150 }, { 580, 125, 320, 50 } }));
    EXPECT_EQ (view.optionsHelp.lines, (Points { { 327, 146 }, { 550, 173 } }));
    EXPECT_EQ (boxesOf (view.firmwareHelp), (Boxes { { 10, 140, 320, 150 }, { 580, 135, 320, 50 }, { 580, 174, 320, 50 }, { 580, 213, 320, 50 } }));
    EXPECT_EQ (view.firmwareHelp.lines, (Points { { 550, 146 }, { 550, 183 }, { 550, 222 } }));

    EXPECT_EQ (view.mainHelp.texts[0].text, "Send a trigger to the module so you can identify it in your rack (v5 and above)");
    EXPECT_EQ (view.firmwareHelp.texts[3].text, "Upload the selected firmware");

    // Drawn headless: the lines are 25 x 1 white bars; nothing else is filled.
    view.setSize (1010, 340);
    const auto image = snapshotOf (view);
    // The ends of the row at y 32 show the size of a bar: 327 and 351 are white and 352 is clear,
    // so each bar spans 25 pixels from its point. The point 550,146 belongs to the firmware page,
    // which is hidden, so it stays clear.
    const Points white { { 327, 32 }, { 351, 32 }, { 550, 32 }, { 327, 146 }, { 327, 223 }, { 550, 183 } };
    const Points black { { 352, 32 }, { 327, 33 }, { 327, 31 }, { 500, 300 }, { 550, 146 } };

    for (auto p : white)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xffffffffu) << p.toString();

    for (auto p : black)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    // Some text of the main page, in white, inside its first box.
    bool text = false;
    // Scans the first box along y 136 for a nearly opaque pixel. The alpha threshold of 0xc0 keeps
    // faint antialiased edges alone from passing as text.
    for (int x = 10; x < 310 && ! text; ++x)
        text = image.getPixelAt (x, 136).getAlpha() > 0xc0;
    EXPECT_TRUE (text);
}

TEST (HelpView, FollowsTheCardsPageAndGoesBack)
{
    tulo::Actions actions;
    HelpView view;
    tulo::ModuleSummaryPanel card;
    card.setActions (&actions);
    TestModule module;
    ASSERT_TRUE (module.connectAs ({}));
    card.setModule (*module);
    pumpFor (20);

    // Opened while the card shows its options page: at once, without a click.
    card.toggleOptionsView();
    // The view shows the card's current page at once, on subscribing, without waiting for the
    // card's next change.
    view.followSummaryView (card.getSummaryViewObservable());
    EXPECT_EQ (visiblePages (view), "options");
    EXPECT_EQ (view.titleLabel.getText(), "Options");

    card.toggleFirmwareView();
    EXPECT_EQ (visiblePages (view), "firmware");
    EXPECT_EQ (view.titleLabel.getText(), "Firmware");

    card.toggleFirmwareView();
    EXPECT_EQ (visiblePages (view), "main");
    EXPECT_EQ (view.titleLabel.getText(), "Main");
    EXPECT_EQ (view.titlePanelLabel.getText(), "Panel");

    // Five visits, then a switch: exactly one page, the right title.
    for (int i = 0; i < 5; ++i)
        view.followSummaryView (card.getSummaryViewObservable());

    // Following the same card five more times must not leave several followers behind: one toggle
    // still leaves exactly one page visible.
    card.toggleOptionsView();
    EXPECT_EQ (visiblePages (view), "options");
    EXPECT_EQ (view.titleLabel.getText(), "Options");

    // A value outside the known SummaryViewId pages is ignored, so the options page stays.
    view.showPage (static_cast<SummaryViewId> (7)); // unknown: nothing changes
    EXPECT_EQ (visiblePages (view), "options");

    // Back: nothing without actions, the module list with them.
    std::vector<tulo::ViewId> views;
    auto s = actions.getViewObservable().subscribe ([&] (tulo::ViewId v) { views.push_back (v); });
    // Without setActions the back click has nothing to publish to, so the subscriber hears
    // nothing.
    view.backClicked();
    EXPECT_TRUE (views.empty());
    view.setActions (&actions);
    view.backButton.triggerClick();
    // JUCE's triggerClick delivers the click asynchronously, so the message loop must run before
    // the view change arrives.
    pumpFor (20);
    EXPECT_EQ (views, std::vector<tulo::ViewId> { tulo::ViewId::modules });
    s.unsubscribe();

    card.detachModule();
}

namespace
{
/** Where a text drawn in an area wraps other than at a blank or a line break, or runs out of
    the area: empty when it fits.
*/
juce::String misfit (const juce::AttributedString& text, juce::Rectangle<int> box)
{
    // Lays the text out at the box's width, as it is drawn. A wrap then shows as a line whose
    // first character follows a non-blank.
    juce::TextLayout layout;
    layout.createLayout (text, (float) box.getWidth());
    const auto& chars = text.getText();
    juce::String problems;

    if (layout.getHeight() > (float) box.getHeight())
        problems << "height " << layout.getHeight() << " > " << box.getHeight() << "; ";

    for (int i = 0; i < layout.getNumLines(); ++i)
    {
        const auto& line = layout.getLine (i);

        // A word wider than the box is not broken, so it ends past the right edge; this check
        // catches it.
        if (line.getLineBoundsX().getEnd() > (float) box.getWidth())
            problems << "line " << i << " width " << line.getLineBoundsX().getEnd() << "; ";

        const int start = line.stringRange.getStart();

        // A line that starts after a non-blank character was broken inside a word. The six quoted
        // characters around the break show where it happened.
        if (start > 0 && ! juce::CharacterFunctions::isWhitespace (chars[start - 1]))
            problems << "word cut at " << chars.substring (start - 3, start + 3).quoted() << "; ";
    }

    return problems;
}

/** The same for a label's text as the look-and-feel draws it: every line whole in the label's
    text area, all lines within its height.
*/
juce::String misfit (juce::Label& label)
{
    // Measures twice. First, each explicit line in the label's font is checked against the
    // border-reduced area. Then the text is laid out as the label paints it, which can re-wrap or
    // squash text that does not fit.
    const auto font = label.getLookAndFeel().getLabelFont (label);
    const auto area = label.getLookAndFeel().getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    const auto lines = juce::StringArray::fromLines (label.getText());
    juce::String problems;

    if ((float) lines.size() * font.getHeight() > (float) area.getHeight())
        problems << "height " << (float) lines.size() * font.getHeight() << " > " << area.getHeight() << "; ";

    for (auto& line : lines)
        if (font.getStringWidthFloat (line) > (float) area.getWidth())
            problems << line.quoted() << " width " << font.getStringWidthFloat (line) << " > " << area.getWidth() << "; ";

    // As drawn: no line breaks up, no glyph leaves the area.
    juce::GlyphArrangement drawn;
    // The line limit is the number of font heights that fit the area, and never less than one.
    // Within that limit, addFittedText may split lines or squeeze them down to the label's minimum
    // horizontal scale.
    drawn.addFittedText (font, label.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                         (float) area.getHeight(), label.getJustificationType(),
                         juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    // Each distinct glyph baseline is one drawn line. A count that differs from the text's line
    // count means lines were split or merged.
    std::set<float> baselines;
    for (auto& glyph : drawn)
        baselines.insert (glyph.getBaselineY());

    if ((int) baselines.size() != lines.size())
        problems << "drawn on " << (int) baselines.size() << " lines; ";

    // The box around every glyph from index 0 to the end, leaving out whitespace, must lie inside
    // the text area.
    const auto glyphs = drawn.getBoundingBox (0, -1, false);
    if (! area.toFloat().contains (glyphs))
        problems << "drawn at " << glyphs.toString() << "; ";

    return problems;
}
} // namespace

// The shared Fonts instance is held for the whole test, so its regular typeface can be compared by
// pointer with the fonts in use.
TEST (HelpView, EveryTextFitsItsBoxInTheEmbeddedTypeface)
{
    tulo::TuloLookAndFeel lookAndFeel;
    juce::SharedResourcePointer<tulo::Fonts> fonts;
    HelpView view;
    view.setLookAndFeel (&lookAndFeel);
    view.setSize (1010, 340);

    for (const tulo::HelpPage* page : { (tulo::HelpPage*) &view.mainHelp, (tulo::HelpPage*) &view.optionsHelp, (tulo::HelpPage*) &view.firmwareHelp })
    {
        for (size_t i = 0; i < page->texts.size(); ++i)
        {
            // getString builds the attributed text the page draws. Its first attribute's font is
            // the one checked for typeface and for a size from 10 to 16 points.
            const auto& text = page->getString (i);
            const auto font = text.getAttribute (0).font;
            SCOPED_TRACE (page->texts[i].text.substring (0, 30) + " at " + juce::String (font.getHeightInPoints()) + " pt");

            EXPECT_EQ (text.getText(), page->texts[i].text);
            EXPECT_EQ (font.getTypefacePtr(), fonts->regular.getTypefacePtr());
            EXPECT_LE (font.getHeightInPoints(), 16.0f);
            EXPECT_GE (font.getHeightInPoints(), 10.0f); // still readable
            EXPECT_EQ (misfit (text, page->texts[i].box), "");
        }
    }

    // The labels, the title with each text it takes.
    const std::pair<juce::Label*, juce::StringArray> labels[] = {
        { &view.optionsLabel, { view.optionsLabel.getText() } },
        { &view.firmwareLabel, { view.firmwareLabel.getText() } },
        { &view.titleLabel, { "Main", "Options", "Firmware" } },
        { &view.titlePanelLabel, { view.titlePanelLabel.getText() } },
    };

    // titleLabel is tried with each title showPage can give it. The other labels keep their own
    // texts.
    for (auto& [label, texts] : labels)
    {
        for (auto& text : texts)
        {
            label->setText (text, juce::dontSendNotification);
            const auto font = lookAndFeel.getLabelFont (*label);
            SCOPED_TRACE (text + " at " + juce::String (font.getHeightInPoints()) + " pt");
            EXPECT_EQ (font.getTypefacePtr(), fonts->regular.getTypefacePtr());
            EXPECT_EQ (misfit (*label), "");
        }
    }

    view.setLookAndFeel (nullptr);
}
