// The private X server that the window tests run on: it goes as it came.
#include <gtest/gtest.h>

// Xlib's macros after GoogleTest.
#include "ScopedEnvironment.h"
#include "XvfbSession.h"

#include <cstdlib>

// An ended session leaves no socket in /tmp/.X11-unix with nothing listening on it.
TEST (XvfbSession, TakesItsSocketWithIt)
{
    // The session points DISPLAY at its server: put back after.
    const tulo::test::ScopedEnvironment display ("DISPLAY", std::getenv ("DISPLAY"));
    juce::File socket;

    {
        const XvfbSession x;
        ASSERT_TRUE (x.isRunning()) << "no X server";

        const juce::String name (DisplayString (x.getDisplay()));
        socket = juce::File ("/tmp/.X11-unix/X" + name.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (".", false, false));
        ASSERT_TRUE (socket.exists()) << socket.getFullPathName();
    }

    EXPECT_FALSE (socket.exists()) << socket.getFullPathName();
}
