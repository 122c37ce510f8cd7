#include <gtest/gtest.h>

#include "XvfbSession.h"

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
} // namespace

// The built program, for real: its own X server, its own HOME (inherited from the test).
TEST (ApplicationShell, OpensAFixedWindowAndQuitsInOrderWhenClosed)
{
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
    const auto hints = x.waitForFixedSize (*window, 20000);
    ASSERT_TRUE (hints.has_value()) << "no size limits on the window";
    EXPECT_EQ (hints->min_width, 1120);
    EXPECT_EQ (hints->max_width, 1120);
    EXPECT_EQ (hints->min_height, 340);
    EXPECT_EQ (hints->max_height, 340);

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
