#pragma once

#include "connection/HardwareModule.h"

#include "LogWatcher.h"
#include "PseudoTerminal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace tulo::test
{

/** A real module for the user interface's tests: on a pseudo-terminal whose master side the
    test plays, or a board in its boot loader (no serial line at all).
*/
class TestModule
{
public:
    struct Firmware
    {
        juce::String type = "kick";
        int firmware = 7;
        int version = 4;
        bool sd = true;
    };

    /** A module on a pseudo-terminal, not yet connected. */
    explicit TestModule (const juce::String& location = "usb-1-2");

    /** A board that shows only its "HalfKay" boot loader. */
    static std::unique_ptr<TestModule> inLoader (const juce::String& location = "usb-1-2");

    /** Connects and answers the handshake; true once the module is connected. */
    bool connectAs (const Firmware& firmware);

    /** Connects and leaves the handshake unanswered. */
    bool connectOnly();

    /** The next command line the module received, without its LF. */
    std::string nextLine (int timeoutMs = 3000);

    HardwareModule& operator*() { return *module; }
    HardwareModule* operator->() { return module.get(); }

    PseudoTerminal pty;
    BoardDevice board;
    juce::ValueTree tree;
    std::unique_ptr<HardwareModule> module;

private:
    struct LoaderTag {};
    TestModule (LoaderTag, const juce::String& location);
};

/** A mouse event on the component at a point in its own coordinates (its centre by default),
    for calling a mouse handler directly.
*/
juce::MouseEvent mouseEventOn (juce::Component& component, std::optional<juce::Point<int>> position = std::nullopt);

/** The component drawn into an image at its size, as on the screen, without a display. */
juce::Image snapshotOf (juce::Component& component);

} // namespace tulo::test
