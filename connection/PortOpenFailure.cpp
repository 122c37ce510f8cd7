/*
 * Turns the errno of a port open into a kind and into a message for the user. describe classifies
 * first: each known kind gets a fixed sentence naming the port and what to do. Only the other kind
 * reaches the checks after the switch, which end with the system's own text for the errno.
 */
#include "connection/PortOpenFailure.h"
#include "connection/SystemError.h"

#include <cerrno>

namespace tulo
{

PortOpenFailure::Kind PortOpenFailure::classify (int errorNumber)
{
    switch (errorNumber)
    {
        case 0:           return Kind::none;
        case ENOENT:
        case ENODEV:
        case ENXIO:       return Kind::gone;
        case EACCES:
        case EPERM:       return Kind::noPermission;
        case EBUSY:
        // flock with LOCK_NB fails with EWOULDBLOCK when another opener holds the lock, so that
        // failure is reported as busy.
        case EWOULDBLOCK: return Kind::busy;
        default:          return Kind::other;
    }
}

juce::String PortOpenFailure::describe (const juce::String& portPath, int errorNumber)
{
    switch (classify (errorNumber))
    {
        case Kind::none:
            return {};

        case Kind::noPermission:
            // The package's udev rules give the logged-in user the Teensy boards (and keep
            // ModemManager off them); they apply to boards plugged in after it is installed.
            return "No permission to open the module's port " + portPath
                 + ": install the package teensy-loader-cli (or join the group dialout and log in again),"
                   " then unplug and replug the module.";

        case Kind::busy:
            return "The module's port " + portPath + " is in use by another program: close it, then unplug and replug the module.";

        case Kind::gone:
            return "The module's port " + portPath + " is gone: the module was unplugged.";

        case Kind::other:
            break;
    }

    // SerialPort::open records ENOTTY when the path opens but is no terminal.
    if (errorNumber == ENOTTY)
        return portPath + " is not a serial port.";

    return "The module's port " + portPath + " does not open: " + SystemError::describe (errorNumber) + ".";
}

} // namespace tulo
