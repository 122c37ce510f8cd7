/*
 * Tests VCVView, the form that takes a VCV account email and posts it to an endpoint. The fixture
 * sizes the view to 1120 by 340, attaches a tulo::Actions, and records every ViewId the actions
 * publish, which is how a return to the modules shows up. The network tests point the view at a
 * LocalHttpServer through TULO_VCV_ENDPOINT and read back the request it received. Typing goes
 * through the editor with notification and then pumps the loop, since the view only reacts once
 * the change message is delivered.
 */
#include "ui/VCVView.h"

#include "app/Actions.h"

#include "LocalHttpServer.h"
#include "TestModule.h"

#include <gtest/gtest.h>

using namespace tulo::test;
using tulo::VCVView;
using tulo::ViewId;

namespace
{
/** One field of a form-encoded body, decoded. */
juce::String formField (const juce::String& body, const juce::String& name)
{
    for (const auto& pair : juce::StringArray::fromTokens (body, "&", ""))
        if (pair.upToFirstOccurrenceOf ("=", false, false) == name)
            return juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));

    // An absent field gives an empty string.
    return {};
}

struct VcvTest : public testing::Test
{
    VcvTest()
    {
        view.setSize (1120, 340);
        view.setActions (&actions);
        // Kept so the destructor can unsubscribe before views, which the callback writes to, is
        // destroyed.
        viewSubscription = actions.getViewObservable().subscribe ([this] (ViewId v) { views.push_back (v); });
    }

    ~VcvTest() override
    {
        viewSubscription.unsubscribe();
        // Closing the view starts the board monitor, so it is stopped here before the actions go
        // away.
        actions.tyCmd.stopDeviceMonitor();
    }

    /** The editor reports its change through the message loop, as when the user types. */
    void type (const juce::String& text)
    {
        // The true asks for a change message, which is delivered asynchronously; the pump lets the
        // view see it before the test checks the button.
        view.entryBox.editor.setText (text, true);
        pumpFor (10);
    }

    tulo::Actions actions;
    VCVView view;
    std::vector<ViewId> views;
    rx::subscription viewSubscription;
};
} // namespace

TEST_F (VcvTest, LayoutAt1120By340)
{
    // The entry box and the button are centred: (1120 - 470) / 2 = 325 and (1120 - 200) / 2 = 460;
    // the close button sits 28 from the right edge, and the editor is inset 5 on each side of the
    // 470 by 50 box.
    const std::pair<juce::Component*, juce::Rectangle<int>> rows[] = {
        { &view.entryBox, { 325, 180, 470, 50 } },    { &view.promptLabel, { 325, 135, 470, 50 } },
        { &view.sendButton, { 460, 240, 200, 32 } },  { &view.closeButton, { 1092, 8, 16, 16 } },
        { &view.entryBox.editor, { 5, 5, 460, 40 } },
    };

    for (auto& [child, bounds] : rows)
    {
        EXPECT_EQ (child->getBounds(), bounds);
        EXPECT_TRUE (child->isVisible());
    }

    // The text box is the view inset by 16 on the left and right: 1120 - 32 = 1056.
    EXPECT_EQ (view.getTextBox(), juce::Rectangle<int> (16, 16, 1056, 64));
    EXPECT_EQ (view.promptLabel.getName(), "Email");
    EXPECT_EQ (view.promptLabel.getText(), "Enter your VCV Account Email");
    EXPECT_EQ (view.sendButton.getButtonText(), "Get VCV Modules");

    // The cross: two white diagonals corner to corner; the centre between them is untouched.
    const auto cross = snapshotOf (view.closeButton);
    // The centre pixel lies where both diagonals cross; (8, 1) on the top edge lies between them.
    EXPECT_EQ (cross.getPixelAt (8, 8).getRed(), 0xff);
    EXPECT_GT (cross.getPixelAt (8, 8).getAlpha(), 0x80);
    EXPECT_EQ (cross.getPixelAt (8, 1).getAlpha(), 0);

    // The information text in white at the top, centred.
    const auto image = snapshotOf (view);
    bool whiteInTextBox = false;
    // Searches the top 24 rows of the text box and stops at the first bright, mostly opaque pixel.
    for (int x = 16; x < 1072 && ! whiteInTextBox; ++x)
        for (int y = 16; y < 40 && ! whiteInTextBox; ++y)
            whiteInTextBox = image.getPixelAt (x, y).getBrightness() > 0.9f && image.getPixelAt (x, y).getAlpha() > 0xc0;
    EXPECT_TRUE (whiteInTextBox);
}

TEST_F (VcvTest, SendIsEnabledByAnAtAndADot)
{
    EXPECT_FALSE (view.sendButton.isEnabled()); // a fresh form

    // The rule is only that the text holds both an "@" and a ".", in any order: ".@" and "@." pass
    // while "a@b" fails.
    const std::pair<const char*, bool> cases[] = {
        { "", false },           { "me@example", false },  { "me.example", false }, { "me@example.org", true },
        { "first.last@host", true }, { ".@", true },       { "@.", true },          { "a@b", false },
    };

    for (auto [text, enabled] : cases)
    {
        type (text);
        EXPECT_EQ (view.sendButton.isEnabled(), enabled) << text;
    }

    type ("me@example.org");
    type ("me@exampleorg"); // the only "." deleted
    EXPECT_FALSE (view.sendButton.isEnabled());
}

TEST_F (VcvTest, TheAddressIsSentAsTypedAndAFailureStays)
{
    // The body says "ok" but the status is 403, and the view must still treat the answer as a
    // failure.
    LocalHttpServer server ("ok", true, 403); // a refusal, whatever its text says
    setenv ("TULO_VCV_ENDPOINT", server.getAddress().toRawUTF8(), 1);

    // The leading and trailing spaces are kept, both in the form field and in the entry box
    // afterwards.
    type ("  me@example.org ");
    ASSERT_TRUE (view.sendButton.isEnabled());
    view.getModulesClicked();

    // The request runs asynchronously, so the loop is pumped for up to 20 seconds until the view
    // flags the failure.
    ASSERT_TRUE (pumpUntil ([this] { return view.requestFailed; }, 20000));
    ASSERT_EQ (server.getRequestCount(), 1);
    EXPECT_EQ (formField (server.getLastBody(), "email"), "  me@example.org ");

    const auto shown = view.getShownText().getText();
    EXPECT_EQ (shown, "Sorry, something went wrong. Please try again later or contact " + VCVView::getSupportAddress() + " for help.");
    EXPECT_TRUE (view.entryBox.isVisible() && view.sendButton.isVisible() && view.promptLabel.isVisible());
    EXPECT_TRUE (view.sendButton.isEnabled());
    EXPECT_EQ (view.entryBox.getText(), "  me@example.org ");
    // A failure leaves the view in place: no ViewId is published.
    EXPECT_TRUE (views.empty());

    // Closing starts the board monitor and returns to the modules; the failure text stays.
    LogWatcher log;
    // Calls the handler directly, as a click would.
    view.closeButton.onClick();
    EXPECT_TRUE (log.contains ("TyCmd::Start device monitor"));
    EXPECT_EQ (views, std::vector<ViewId> { ViewId::modules });
    EXPECT_TRUE (view.requestFailed);
    EXPECT_TRUE (view.getShownText().getText().startsWith ("Sorry, something went wrong."));
    EXPECT_EQ (view.entryBox.getText(), "  me@example.org ");

    // Removed so later tests in the process do not reach this server.
    unsetenv ("TULO_VCV_ENDPOINT");
}

TEST_F (VcvTest, SuccessReturnsToTheModulesAndRestartsTheMonitor)
{
    LocalHttpServer server ("Thanks, OK");
    setenv ("TULO_VCV_ENDPOINT", server.getAddress().toRawUTF8(), 1);
    LogWatcher log;

    type ("me@example.org");
    view.getModulesClicked();

    // Success is seen only as the published return to the modules.
    ASSERT_TRUE (pumpUntil ([this] { return ! views.empty(); }, 20000));
    EXPECT_EQ (views, std::vector<ViewId> { ViewId::modules });
    EXPECT_TRUE (log.contains ("TyCmd::Start device monitor"));
    EXPECT_FALSE (view.requestFailed);
    EXPECT_EQ (view.entryBox.getText(), "me@example.org");
    EXPECT_TRUE (view.getShownText().getText().startsWith ("As a Tulo Hardware owner"));

    unsetenv ("TULO_VCV_ENDPOINT");
}

TEST_F (VcvTest, InformationTextNamesTheSupportAddress)
{
    const auto lines = juce::StringArray::fromLines (view.getShownText().getText());
    // The information text has five lines and the last one names the support address.
    ASSERT_EQ (lines.size(), 5);
    EXPECT_EQ (lines[4], "Contact " + VCVView::getSupportAddress() + " if you have any issues or problems.");

    // The environment variable overrides the address; once it is removed the compile-time
    // TULO_SUPPORT_EMAIL value is used again.
    setenv ("TULO_SUPPORT_EMAIL", "help@rack.test", 1);
    EXPECT_EQ (VCVView::getSupportAddress(), "help@rack.test");
    unsetenv ("TULO_SUPPORT_EMAIL");
    EXPECT_EQ (VCVView::getSupportAddress(), TULO_SUPPORT_EMAIL);
}
