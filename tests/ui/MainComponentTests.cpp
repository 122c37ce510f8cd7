// The window's content as the program builds it: its own actions, a board monitor on an empty
// simulated rack, and modules added to its model on pseudo-terminals.
#include "ui/MainComponent.h"
#include "connection/PortOpenFailure.h"

#include "SimulatedRack.h"
#include "TestModule.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tulo::test;
using tulo::ViewId;

namespace
{
// The fixture is a simulated, empty rack under the window's board monitor, plus a visible
// MainComponent. Modules come from TestModule lines that are added straight to the app model.
struct MainTest : public testing::Test
{
    MainTest()
    {
        main = std::make_unique<MainComponent>();
        main->setVisible (true); // as the window shows it; hit tests need it
    }

    /** A module added as the board monitor would add it; true once its card shows. */
    tulo::HardwareModule* plug (TestModule& line)
    {
        auto* module = main->actions.appModel.addModuleFromDevice (line.board);
        // The wait's result is not checked, so a caller checks the returned pointer instead.
        pumpUntil ([this] { return main->actions.getCurrentView() == ViewId::modules; }, 3000);
        return module;
    }

    /** Answers the module's handshake on its line. */
    bool handshake (TestModule& line, tulo::HardwareModule& module)
    {
        std::string first;
        // The module speaks first with "!zdravo". Any other first line fails the handshake before
        // a single reply is sent.
        if (! line.pty.receiveLine (first) || first != "!zdravo")
            return false;

        // The fixed reply lines are sent in one burst. The module must then report itself
        // connected within 5 seconds, or the handshake fails.
        for (auto* reply : { "!hello kick_v7", "!firmware 7", "!version 4", "!sd 1", "!size 16", "!quadState 3", "!quad 2" })
            line.pty.sendLine (reply);

        return pumpUntil ([&] { return module.isConnected(); }, 5000);
    }

    juce::Rectangle<int> promptBounds() const
    {
        // The prompt is centred in the 1120-pixel width at y 280 and is exactly as wide as its
        // text in the label's font. For example, a 300-pixel text gives x 410.
        const auto t = main->promptLabel.getFont().getStringWidthFloat ("Please connect your Tulo Modules");
        return { (int) ((1120 - t) * 0.5f), 280, (int) t, 40 };
    }

    SimulatedRack rack;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (MainTest, StartsOnTheLogoAndThePrompt)
{
    pumpFor (20);
    auto& m = *main;

    EXPECT_EQ (m.getBounds(), juce::Rectangle<int> (0, 0, 1120, 340));
    EXPECT_EQ (m.actions.getCurrentView(), ViewId::noModules);
    EXPECT_TRUE (m.logo.isLarge());
    EXPECT_EQ (m.logo.getBounds(), juce::Rectangle<int> (350, 80, 423, 177));
    EXPECT_TRUE (m.promptLabel.isVisible());
    EXPECT_EQ (m.promptLabel.getText(), "Please connect your Tulo Modules");
    EXPECT_EQ (m.promptLabel.getBounds(), promptBounds());
    EXPECT_FALSE (m.helpButton.isVisible());
    EXPECT_FALSE (m.vcvButton.isVisible());
    EXPECT_EQ (m.versionLabel.getText(), "0.0.7");
    EXPECT_EQ (m.versionLabel.getBounds(), juce::Rectangle<int> (1070, 300, 40, 40));
    EXPECT_EQ (m.moduleSelectView.getBounds(), juce::Rectangle<int> (10, 10, 1100, 320));
    EXPECT_EQ (m.helpView.getBounds(), juce::Rectangle<int> (110, 0, 1010, 340));
    EXPECT_EQ (m.vcvView.getBounds(), juce::Rectangle<int> (0, 0, 1120, 340));

    // Drawn headless: black, with the white wordmark in the middle.
    const auto image = snapshotOf (m);
    // snapshotOf draws without a screen. The corner must be opaque black, and more than 20 of the
    // 141 points sampled every 3 pixels across the logo's row 150 must be bright.
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff000000u);
    int white = 0;
    for (int x = 350; x < 773; x += 3)
        white += image.getPixelAt (x, 150).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (white, 20);
}

TEST_F (MainTest, EachViewShowsItsChildren)
{
    TestModule line;
    ASSERT_NE (plug (line), nullptr);
    auto& m = *main;

    // Each row sets a view and lists which children it shows, whether the logo is large, whether
    // the selector is in single-module mode, and the logo's bounds. On noModules with a module
    // still plugged, the logo reports large but keeps the small bounds.
    struct Case
    {
        ViewId view;
        bool selector, help, vcv, helpButton, prompt, largeLogo, singleModule;
        juce::Rectangle<int> logo;
    };

    const Case cases[] = {
        { ViewId::modules, true, false, false, true, false, false, false, { 517, 300, 85, 35 } },
        { ViewId::help, true, true, false, false, false, false, true, { 517, 300, 85, 35 } },
        { ViewId::vcv, false, false, true, false, false, false, true, { 517, 300, 85, 35 } },
        { ViewId::modules, true, false, false, true, false, false, false, { 517, 300, 85, 35 } },
        { ViewId::noModules, true, false, false, false, true, true, false, { 517, 300, 85, 35 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.view);
        m.actions.setView (c.view);

        EXPECT_EQ (m.moduleSelectView.isVisible(), c.selector);
        EXPECT_EQ (m.helpView.isVisible(), c.help);
        EXPECT_EQ (m.vcvView.isVisible(), c.vcv);
        EXPECT_EQ (m.helpButton.isVisible(), c.helpButton);
        EXPECT_EQ (m.promptLabel.isVisible(), c.prompt);
        EXPECT_EQ (m.logo.isLarge(), c.largeLogo);
        EXPECT_EQ (m.moduleSelectView.singleModuleMode, c.singleModule);
        EXPECT_EQ (m.logo.getBounds(), c.logo);
        EXPECT_TRUE (m.versionLabel.isVisible());
        EXPECT_EQ (m.helpButton.getBounds(), juce::Rectangle<int> (10, 306, 24, 24));
    }

    m.actions.setView (ViewId::modules);
    // Only removing the last board moves the logo back to its large, centred bounds.
    m.actions.appModel.removeDevice (line.board);
    pumpUntil ([&m] { return m.actions.getCurrentView() == ViewId::noModules; }, 3000);
    EXPECT_EQ (m.logo.getBounds(), juce::Rectangle<int> (350, 80, 423, 177));
}

TEST_F (MainTest, TheVcvButtonShowsAfterAHandshakeWhileTheOfferHolds)
{
    struct Case { bool installed, expired, shown; };

    // The cases are plugin installed, offer expired, and neither; only the last shows the button.
    // Each case uses its own line name, so every module is new.
    for (const auto c : { Case { true, false, false }, Case { false, true, false }, Case { false, false, true } })
    {
        TestModule line ("usb-" + juce::String ((int) c.installed) + juce::String ((int) c.expired));
        main->actions.appModel.vcvPluginInstalled = c.installed;
        main->actions.appModel.vcvOfferExpired = c.expired;
        auto* module = plug (line);
        ASSERT_NE (module, nullptr);
        ASSERT_TRUE (handshake (line, *module));
        pumpFor (20);

        EXPECT_EQ (main->vcvButton.isVisible(), c.shown);
        // With the button shown, the logo moves left to make room: x 448 instead of 517.
        EXPECT_EQ (main->logo.getBounds(), c.shown ? juce::Rectangle<int> (448, 300, 85, 35) : juce::Rectangle<int> (517, 300, 85, 35));

        if (c.shown)
        {
            EXPECT_EQ (main->vcvButton.getBounds(), juce::Rectangle<int> (556, 300, 110, 35));

            // Stays through every view, and in place when the last module goes.
            main->actions.setView (ViewId::vcv);
            EXPECT_TRUE (main->vcvButton.isVisible());
            main->actions.setView (ViewId::modules);
        }

        // Each case ends with its module removed, so the next case starts on noModules.
        main->actions.appModel.removeDevice (line.board);
        pumpUntil ([this] { return main->actions.getCurrentView() == ViewId::noModules; }, 3000);
    }

    // After the last case, the button stays in place even with no module, beside the large logo
    // and the prompt.
    EXPECT_TRUE (main->vcvButton.isVisible());
    EXPECT_EQ (main->vcvButton.getBounds(), juce::Rectangle<int> (556, 300, 110, 35));
    EXPECT_TRUE (main->logo.isLarge());
    EXPECT_TRUE (main->promptLabel.isVisible());
}

// A plugged-in module whose port does not open is told in the window, where the prompt to
// connect modules would otherwise say that there is none, and in the modules view beside the
// others' cards.
TEST_F (MainTest, APortNoticeTakesThePromptsPlaceUntilTheBoardGoes)
{
    pumpFor (20);
    auto& m = *main;
    tulo::BoardDevice board;
    board.location = "usb-1-2";
    board.interfaces = { { "Serial", "/dev/ttyACM0" } };
    auto& notice = m.actions.appModel.portNotice;

    // Still being tried again: nothing told yet.
    EXPECT_EQ (notice.failed (board, EACCES, 1000), tulo::PortNotice::Next::retry);
    EXPECT_FALSE (m.noticeLabel.isVisible());
    EXPECT_TRUE (m.promptLabel.isVisible());

    // A failure that comes retryWindowMs after the first is told. The notice label then takes the
    // prompt's place with the failure text for the port's path and errno.
    EXPECT_EQ (notice.failed (board, EACCES, 1000 + tulo::PortNotice::retryWindowMs), tulo::PortNotice::Next::tell);
    EXPECT_TRUE (m.noticeLabel.isVisible());
    EXPECT_EQ (m.noticeLabel.getText(), tulo::PortOpenFailure::describe ("/dev/ttyACM0", EACCES));
    EXPECT_TRUE (m.noticeLabel.getText().contains ("teensy-loader-cli"));
    EXPECT_FALSE (m.promptLabel.isVisible());
    EXPECT_EQ (m.noticeLabel.getBounds(), juce::Rectangle<int> (10, 278, 1100, 22)); // under the cards' scroll bar

    // The notice shows with the module list and with the empty view, but not over help or the vcv
    // view.
    const std::pair<ViewId, bool> views[] = { { ViewId::modules, true }, { ViewId::help, false }, { ViewId::vcv, false }, { ViewId::noModules, true } };

    for (const auto& [view, shown] : views)
    {
        m.actions.setView (view);
        EXPECT_EQ (m.noticeLabel.isVisible(), shown) << (int) view;
    }

    EXPECT_FALSE (m.promptLabel.isVisible());

    // forget matches the location whatever its letter case. Once the notice goes, the prompt comes
    // back.
    notice.forget ("USB-1-2");
    EXPECT_FALSE (m.noticeLabel.isVisible());
    EXPECT_TRUE (m.promptLabel.isVisible());
}

// With more cards than the window holds, the row's scroll bar and a notice under it both stay
// usable: every row of the scroll bar's thumb takes the mouse and drags the row.
TEST_F (MainTest, ANoticeLeavesTheScrollBarOfAWideRowFreeToDrag)
{
    std::vector<std::unique_ptr<TestModule>> lines;

    // Seven 200-pixel cards make the row wider than the 1100-pixel selector, so the horizontal
    // scroll bar appears.
    for (int i = 0; i < 7; ++i)
    {
        lines.push_back (std::make_unique<TestModule> ("usb-" + juce::String (i)));
        ASSERT_NE (plug (*lines.back()), nullptr);
    }

    tulo::BoardDevice board;
    board.location = "usb-9";
    board.interfaces = { { "Serial", "/dev/ttyACM0" } };
    // Two failures one retry window apart make the notice show.
    main->actions.appModel.portNotice.failed (board, EACCES, 1000);
    main->actions.appModel.portNotice.failed (board, EACCES, 1000 + tulo::PortNotice::retryWindowMs);
    pumpFor (50);

    auto& viewport = main->moduleSelectView.getViewport();
    auto& bar = viewport.getHorizontalScrollBar();
    ASSERT_TRUE (main->noticeLabel.isVisible());
    ASSERT_TRUE (bar.isVisible());
    ASSERT_GT (bar.getHeight(), 0);

    // For each pixel row of the bar, x 20 must hit the bar itself rather than the notice, and a
    // 100-pixel drag must scroll the row. The view is put back at 0 before the next row.
    for (int row = 0; row < bar.getHeight(); ++row)
    {
        SCOPED_TRACE (row);
        const juce::Point<int> onThumb (20, row);
        EXPECT_EQ (main->getComponentAt (main->getLocalPoint (&bar, onThumb)), &bar);

        bar.mouseDown (mouseEventOn (bar, onThumb));
        bar.mouseDrag (mouseEventOn (bar, onThumb.translated (100, 0)));
        bar.mouseUp (mouseEventOn (bar, onThumb.translated (100, 0)));
        pumpFor (20);
        EXPECT_GT (viewport.getViewPositionX(), 0);

        viewport.setViewPosition (0, 0);
    }

    for (auto& line : lines)
        main->actions.appModel.removeDevice (line->board);

    pumpFor (20);
}

TEST_F (MainTest, TheVcvViewStopsTheBoardMonitorFirst)
{
    LogWatcher log;
    // Opening the vcv view stops the board monitor, and closing it starts the monitor again and
    // returns to the modules view.
    main->vcvButtonClicked();
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::vcv);
    EXPECT_TRUE (log.contains ("TyCmd::Stop device monitor"));

    log.clear();
    main->vcvView.closeButton.onClick();
    EXPECT_TRUE (log.contains ("TyCmd::Start device monitor"));
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::modules);
}

TEST_F (MainTest, HelpFollowsTheFirstCardAndLetsClicksThrough)
{
    // With no card: help opens on its main page and follows nothing.
    main->helpButtonClicked();
    EXPECT_TRUE (main->helpView.isVisible());
    EXPECT_EQ (main->helpView.titleLabel.getText(), "Main");
    // The logo click leaves help before a module is plugged.
    main->logoClicked();

    TestModule line;
    auto* module = plug (line);
    ASSERT_TRUE (handshake (line, *module));
    pumpFor (20);
    auto* card = main->moduleSelectView.getFirstPanel();
    ASSERT_NE (card, nullptr);

    card->toggleOptionsView();
    main->helpButtonClicked();
    EXPECT_EQ (main->helpView.titleLabel.getText(), "Options");
    EXPECT_TRUE (main->helpView.optionsHelp.isVisible());
    // Help puts the selector into single-module mode, which centres the card: (1100 - 200) / 2
    // gives x 450. The card goes back to x 0 when help closes.
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (450, 0, 200, 260));

    // The card stands under the overlay and takes the clicks; the overlay's own button does not let them through.
    const auto firmwareButton = main->getLocalArea (&card->firmwareButton, card->firmwareButton.getLocalBounds()).getCentre();
    EXPECT_EQ (main->getComponentAt (firmwareButton), &card->firmwareButton);
    const auto title = main->getLocalArea (&card->titleLabel, card->titleLabel.getLocalBounds()).getCentre();
    EXPECT_EQ (main->getComponentAt (title), &card->titleLabel);
    // Help sits at x 110, so its back button at 10,306 covers 120 to 143 across and 306 to 329
    // down in the window, which contains 130,316.
    EXPECT_EQ (main->getComponentAt (130, 316), &main->helpView.backButton);

    card->firmwareButton.triggerClick();
    pumpFor (20);
    EXPECT_EQ (main->helpView.titleLabel.getText(), "Firmware");

    // A click on the card's title is a page change too: the overlay follows it.
    card->mouseUp (mouseEventOn (card->titleLabel));
    EXPECT_EQ (main->helpView.titleLabel.getText(), "Main");
    EXPECT_TRUE (main->helpView.mainHelp.isVisible());
    EXPECT_FALSE (main->helpView.firmwareHelp.isVisible());

    main->helpView.backButton.triggerClick();
    pumpFor (20);
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::modules);
    EXPECT_FALSE (main->moduleSelectView.singleModuleMode);
    EXPECT_EQ (card->getBounds(), juce::Rectangle<int> (0, 0, 200, 260));
}

TEST_F (MainTest, ALogoClickShowsModulesOrTheEmptyView)
{
    const auto clickLogo = [this]
    {
        // The point 40,17 lies on the small logo's 85 x 35 image, while 200,17 lies past its
        // width.
        main->logo.mouseUp (mouseEventOn (main->logo, juce::Point<int> (40, 17)));
    };

    clickLogo();
    // With no module, the click keeps the empty view; with one, it leaves help for the modules
    // view.
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::noModules);

    TestModule line;
    ASSERT_NE (plug (line), nullptr);
    main->actions.setView (ViewId::help);
    clickLogo();
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::modules);

    // A release off the image is no click.
    main->actions.setView (ViewId::help);
    main->logo.mouseUp (mouseEventOn (main->logo, juce::Point<int> (200, 17)));
    EXPECT_EQ (main->actions.getCurrentView(), ViewId::help);
}

TEST_F (MainTest, RendersSilence)
{
    // Both channels are filled with 0.5, then 32 samples starting at 16 are requested. Only
    // samples 16 to 47 must be silenced, so samples 15 and 48 keep 0.5.
    juce::AudioBuffer<float> buffer (2, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.5f);

    main->prepareToPlay (64, 48000.0);
    main->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 16, 32));
    main->releaseResources();

    EXPECT_EQ (buffer.getMagnitude (16, 32), 0.0f);
    EXPECT_EQ (buffer.getSample (0, 15), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 48), 0.5f);
}
