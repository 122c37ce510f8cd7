#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

struct _XDisplay;

namespace tulo
{

/** The program's own connection to the X server, opened before JUCE opens its one and kept
    for the whole run.

    It tells whether there is a display at all (without one JUCE 7.0.5 crashes as the first
    window is placed), and it makes the window manager's atoms that JUCE only looks up "if
    they exist": where no window manager has made them yet, JUCE would give the window no
    protocols, so a close request would be ignored and a window manager started later would
    end the program on its close button. Kept open, it also stops a bare server from resetting
    and forgetting them.
*/
class X11Display
{
public:
    X11Display();
    ~X11Display();

    bool isOpen() const { return display != nullptr; }

    /** The display that JUCE opens: DISPLAY, or ":0.0" when that is not set. */
    static juce::String getName();

    /** Gives the window's smallest and largest sizes, both its current size, to the window
        manager, and gives them again whenever they are replaced: JUCE 7.0.5 replaces them
        with position hints alone each time it places the window, and it does so again at the
        first paint after each three seconds without one. Message thread.
    */
    void holdWindowAtItsSize (juce::Component& window);

private:
    _XDisplay* display = nullptr;
    juce::Component::SafePointer<juce::Component> heldWindow;
    unsigned long heldHandle = 0;

    void writeSizeHints() const;
    bool showsHeldSize() const;
    void handleEvents();

    JUCE_DECLARE_NON_COPYABLE (X11Display)
};

} // namespace tulo
