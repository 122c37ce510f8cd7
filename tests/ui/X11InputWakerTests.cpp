#include <gtest/gtest.h>

// JUCE's own X declarations (its display and lock), with Xlib's macros: after GoogleTest.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XvfbSession.h"
#include "ui/X11InputWaker.h"

namespace
{
/** A window of its own on the test's X server that counts the clicks it is given. */
struct ClickTarget : public juce::Component
{
    ClickTarget()
    {
        setName ("waker-target");
        setOpaque (true);
        setBounds (0, 0, 200, 100);
        addToDesktop (0);
        setVisible (true);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void mouseDown (const juce::MouseEvent&) override { ++clicks; }

    int clicks = 0;
};

/** JUCE's windows in this process, on a private X server. JUCE's X connection is closed
    before the server goes, and its X errors (a property it asks for that a bare server
    lacks) are ignored, as a JUCE program does by itself and a test process does not.
*/
struct X11InputWakerTest : public testing::Test
{
    X11InputWakerTest() : previous (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; }))
    {
        // Earlier tests in this process drew headless and left JUCE's window system without a
        // display: start it again, on this test's server.
        juce::XWindowSystem::deleteInstance();
    }

    ~X11InputWakerTest() override
    {
        juce::XWindowSystem::deleteInstance();
        XSetErrorHandler (previous);
    }

    XvfbSession x;
    XErrorHandler previous;
};

/** Runs the message loop (this thread's) until done() or the bound. */
bool runUntil (const std::function<bool()>& done, int boundMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

/** Reads the server's events into JUCE's queue, as its own round trips do, until the click's
    release is among them: the socket then has nothing left that could wake JUCE's loop.
*/
bool readIntoJucesQueueUntilReleased (Display* display)
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;

    for (int attempt = 0; attempt < 200; ++attempt)
    {
        XSync (display, False);
        XEvent event;
        bool released = false;

        // The predicate sees every queued event and takes none.
        XCheckIfEvent (display, &event, [] (Display*, XEvent* e, XPointer found)
        {
            if (e->type == ButtonRelease)
                *(bool*) found = true;

            return False;
        }, (XPointer) &released);

        if (released)
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}
} // namespace

TEST_F (X11InputWakerTest, AClickAlreadyReadIntoTheQueueIsHandledWithNoFurtherEvent)
{
    ASSERT_TRUE (x.isRunning()) << "no X server";

    ClickTarget target;
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ASSERT_TRUE (windowSystem != nullptr && windowSystem->getDisplay() != nullptr) << "JUCE has no X connection";

    // Mapped and painted: nothing of JUCE's own left to come.
    runUntil ([] { return false; }, 300);
    XFlush (windowSystem->getDisplay());
    const auto window = x.waitForWindow ("waker-target", 5000);
    ASSERT_TRUE (window.has_value());
    runUntil ([] { return false; }, 300);

    juce::ChildProcess xdotool;
    ASSERT_TRUE (xdotool.start (juce::StringArray { "xdotool", "mousemove", "--window", juce::String ((juce::int64) *window),
                                                    "50", "50", "click", "1" }, 0));
    ASSERT_TRUE (xdotool.waitForProcessToFinish (10000));
    ASSERT_TRUE (readIntoJucesQueueUntilReleased (windowSystem->getDisplay()));

    // JUCE alone leaves it there.
    runUntil ([] { return false; }, 500);
    ASSERT_EQ (target.clicks, 0) << "JUCE handled its queue by itself; the waker is no longer needed";

    const tulo::X11InputWaker waker (target);
    EXPECT_TRUE (runUntil ([&] { return target.clicks == 1; }, 5000));
}
