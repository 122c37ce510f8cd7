#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Why a module's serial port did not open, from the errno of the open, and what the user can
    do about it. The board tool stand-in says the same about the tty it reboots.
*/
struct PortOpenFailure
{
    enum class Kind
    {
        none,         ///< the port opened
        gone,         ///< no such device: the board was unplugged meanwhile
        noPermission, ///< the user may not open the tty
        busy,         ///< another program holds the port
        other
    };

    static Kind classify (int errorNumber);

    /** One or two sentences for the user, naming the port and, where there is one, the fix;
        empty for an error number of 0.
    */
    static juce::String describe (const juce::String& portPath, int errorNumber);
};

} // namespace tulo
