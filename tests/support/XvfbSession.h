#pragma once

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <sys/types.h>

/** A private X server (Xvfb) for one test, with a client connection to it. Programs that the
    test starts afterwards inherit its DISPLAY. The server ends with the session, and at the
    latest with the thread that made it.
*/
class XvfbSession
{
public:
    /** With makeWindowManagerAtoms false the server is left as bare as a window manager
        would find it: no window manager's atoms made yet.
    */
    explicit XvfbSession (bool makeWindowManagerAtoms = true);
    ~XvfbSession();

    bool isRunning() const { return display != nullptr; }
    Display* getDisplay() const { return display; }

    /** Waits up to timeoutMs for a top-level window with this title to be mapped; with a
        process id, one of that program (its _NET_WM_PID), where several show the same title.
    */
    std::optional<Window> waitForWindow (const juce::String& title, int timeoutMs, std::optional<pid_t> owner = {}) const;

    /** Waits up to timeoutMs until no such window is mapped any more. */
    bool waitForNoWindow (const juce::String& title, int timeoutMs, std::optional<pid_t> owner = {}) const;

    /** Waits up to timeoutMs for the window to tell the window manager its smallest and
        largest sizes (a window manager reads them whenever they change).
    */
    std::optional<XSizeHints> waitForFixedSize (Window window, int timeoutMs) const;

    /** Waits up to timeoutMs until a window manager has put the window into a frame of its
        own (its parent is no longer the root window).
    */
    bool waitForFrame (Window window, int timeoutMs) const;

    /** The protocols the window tells the window manager it takes part in. */
    juce::StringArray protocolsOf (Window window) const;

    /** Asks the window to close as a window manager does: WM_PROTOCOLS / WM_DELETE_WINDOW. */
    void sendDeleteWindow (Window window) const;

    /** The message that sendDeleteWindow sends, for sending it by other means. */
    XEvent deleteWindowRequest (Window window) const;

    juce::String titleOf (Window window) const;

    /** The process id the window's program gave it (_NET_WM_PID), if any. */
    std::optional<pid_t> ownerOf (Window window) const;

    /** The window's pixels as they are on the screen now; invalid if it is not showing.
        One plain request on this connection: no screenshot tool started, no server grab.
    */
    juce::Image capture (Window window) const;

    /** While it lives, an X error on the connection (a window that went between two requests)
        only makes that request fail, instead of ending the whole process.
    */
    class ScopedVanishingWindowsAllowed
    {
    public:
        explicit ScopedVanishingWindowsAllowed (Display* display);
        ~ScopedVanishingWindowsAllowed();

    private:
        Display* display;
        XErrorHandler previous = nullptr;

        JUCE_DECLARE_NON_COPYABLE (ScopedVanishingWindowsAllowed)
    };

private:
    /** Asks the server every 50 ms until the probe finds something or the time is up. */
    template <typename Probe>
    auto poll (int timeoutMs, Probe probe) const -> decltype (probe());

    std::optional<Window> findWindow (Window parent, const juce::String& title, std::optional<pid_t> owner) const;

    pid_t server = 0;
    int serverOutput = -1;
    Display* display = nullptr;
};
