#include <gtest/gtest.h>

#include "ScopedEnvironment.h"
#include "ScopedHome.h"
#include "XvfbSession.h"

#include <algorithm>
#include <cstdlib>

namespace
{
juce::File logFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tulo");
}

juce::StringArray logLinesOf (const juce::File& file)
{
    juce::StringArray lines;
    lines.addTokens (file.loadFileAsString(), "\n", "");
    return lines;
}

/** The lines of the newest log file. */
juce::StringArray linesOfTheLog()
{
    auto logs = logFolder().findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log");
    std::sort (logs.begin(), logs.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() < b.getLastModificationTime(); });
    return logs.isEmpty() ? juce::StringArray() : logLinesOf (logs.getLast());
}

bool run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (20000) && process.getExitCode() == 0;
}

/** Whether the window tells the window manager, within the bound, that its smallest and
    largest sizes are both the content's 1120 x 340.
*/
testing::AssertionResult holdsItsSize (const XvfbSession& x, Window window, int boundMs)
{
    const auto hints = x.waitForFixedSize (window, boundMs);

    if (! hints)
        return testing::AssertionFailure() << "no size limits on the window";

    if (hints->min_width != 1120 || hints->max_width != 1120 || hints->min_height != 340 || hints->max_height != 340)
        return testing::AssertionFailure() << "sizes " << hints->min_width << "x" << hints->min_height << " to "
                                           << hints->max_width << "x" << hints->max_height;

    return testing::AssertionSuccess();
}

} // namespace

// The built program, for real: its own X server, its own HOME (inherited from the test).
TEST (ApplicationShell, OpensAFixedWindowAndQuitsInOrderWhenClosed)
{
    const ScopedHome home;
    XvfbSession x;
    ASSERT_TRUE (x.isRunning()) << "Xvfb did not start";

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (TULO_APP_PATH, 0));

    const auto window = x.waitForWindow ("Tulo Raza Kestrin", 20000);
    ASSERT_TRUE (window.has_value()) << "no window appeared";

    // The window is mapped before its content has sized it: wait for the size, within a bound.
    XWindowAttributes attributes;
    const auto until = juce::Time::getMillisecondCounter() + 20000;

    do
    {
        ASSERT_NE (XGetWindowAttributes (x.getDisplay(), *window, &attributes), 0);
    } while ((attributes.width != 1120 || attributes.height != 340)
             && juce::Time::getMillisecondCounter() < until
             && (juce::Thread::sleep (20), true));

    EXPECT_EQ (attributes.width, 1120);
    EXPECT_EQ (attributes.height, 340);

    // Not resizable: the window tells the window manager that its smallest and largest sizes are one.
    EXPECT_TRUE (holdsItsSize (x, *window, 20000));

    x.sendDeleteWindow (*window);

    ASSERT_TRUE (app.waitForProcessToFinish (20000)) << "the program did not end";
    EXPECT_EQ (app.getExitCode(), 0u);

    const auto logs = logFolder().findChildFiles (juce::File::findFiles, false, "TuloRezidevLog_*.log");
    ASSERT_EQ (logs.size(), 1);

    const auto lines = logLinesOf (logs[0]);
    ASSERT_GE (lines.size(), 8);
    EXPECT_EQ (lines[0], "\r");
    EXPECT_EQ (lines[1], juce::String::repeatedString ("*", 58) + "\r");
    EXPECT_EQ (lines[2], "Tulo Vovuzuv Manager\r");
    EXPECT_TRUE (lines[3].startsWith ("Log started: "));
    EXPECT_EQ (lines[4], "\r");
    EXPECT_EQ (lines[5], "--- Initialise ---\r");
    // The window's content logs its own shut-down after the line.
    const int shutdown = lines.indexOf ("--- Shutdown ---\r");
    EXPECT_GT (shutdown, 5);

    for (int i = shutdown + 1; i < lines.size() - 1; ++i)
        EXPECT_TRUE (lines[i].containsChar (':')) << lines[i]; // "Class::..." lines only
    EXPECT_EQ (lines[lines.size() - 1], ""); // the last line ends with CR LF
}

TEST (ApplicationShell, WithoutAnXDisplayTellsSoAndEndsWithCodeOne)
{
    const ScopedHome home;
    // No DISPLAY means the one JUCE falls back on; a number where no server listens.
    const std::pair<juce::String, juce::String> cases[] = { { {}, ":0.0" }, { ":4093", ":4093" } };

    for (const auto& [value, name] : cases)
    {
        SCOPED_TRACE (name);
        const tulo::test::ScopedEnvironment display ("DISPLAY", value);

        if (value.isEmpty())
        {
            if (auto* server = XOpenDisplay (":0.0"))
            {
                XCloseDisplay (server);
                continue; // this machine has a display there
            }
        }

        juce::ChildProcess app;
        ASSERT_TRUE (app.start (TULO_APP_PATH, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = app.readAllProcessOutput();

        ASSERT_TRUE (app.waitForProcessToFinish (20000)) << "the program did not end";
        EXPECT_EQ (app.getExitCode(), 1u);
        EXPECT_TRUE (output.contains ("cannot open the X display \"" + name + "\": set DISPLAY")) << output;
        EXPECT_TRUE (linesOfTheLog().contains ("--- Shutdown ---\r"));
    }
}

// On a server where no window manager has run yet, and one that starts later: as on a desktop
// whose session starts the program before its window manager.
TEST (ApplicationShell, AWindowManagerStartedAfterTheProgramClosesItAndKeepsItsSize)
{
    const ScopedHome home;
    XvfbSession x (false);
    ASSERT_TRUE (x.isRunning()) << "Xvfb did not start";

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (TULO_APP_PATH, 0));
    const auto window = x.waitForWindow ("Tulo Raza Kestrin", 20000);
    ASSERT_TRUE (window.has_value()) << "no window appeared";

    // JUCE lets its drawing image go after three seconds without painting, and places the
    // window once more at the next paint, here the one that the framing brings.
    juce::Thread::sleep (3500);

    juce::ChildProcess windowManager;
    ASSERT_TRUE (windowManager.start (juce::StringArray { "evilwm", "-fn", "fixed" }, 0)) << "evilwm is not installed";
    ASSERT_TRUE (x.waitForFrame (*window, 20000)) << "the window manager did not take the window";
    juce::Thread::sleep (1000);

    EXPECT_TRUE (holdsItsSize (x, *window, 5000));
    EXPECT_TRUE (x.protocolsOf (*window).contains ("WM_DELETE_WINDOW")) << x.protocolsOf (*window).joinIntoString (" ");

    // The window manager's own close: with the pointer over the window, its key for closing
    // the window in focus. It asks a window that takes part in WM_DELETE_WINDOW, and ends
    // the connection of one that does not.
    ASSERT_TRUE (run ({ "xdotool", "mousemove", "--window", juce::String ((juce::int64) *window), "100", "100" }));
    juce::Thread::sleep (300);
    ASSERT_TRUE (run ({ "xdotool", "key", "ctrl+alt+Escape" }));

    ASSERT_TRUE (app.waitForProcessToFinish (20000)) << "the program did not end";
    EXPECT_EQ (app.getExitCode(), 0u);
    EXPECT_TRUE (linesOfTheLog().contains ("--- Shutdown ---\r"));

    windowManager.kill();
    windowManager.waitForProcessToFinish (5000);
}
