/*
 * Checks two things about a failed port open: which kind of failure each error number falls into,
 * and the message written for a given port path. Both are checked for every case, so a kind and
 * its wording stay in step. Error numbers that share a kind also share one text. Zero means no
 * failure and gives an empty text.
 */
#include "connection/PortOpenFailure.h"

#include <gtest/gtest.h>

#include <cerrno>

using tulo::PortOpenFailure;
using Kind = PortOpenFailure::Kind;

TEST (PortOpenFailure, EachReasonIsToldWithWhatTheUserCanDo)
{
    struct Case
    {
        int error;
        Kind kind;
        const char* text;
    };

    // EIO is shown with the error's text and its symbolic name. A number with no known meaning,
    // such as 4242, falls to "other" and is shown only as "error N".
    const Case cases[] = {
        { 0, Kind::none, "" },
        { EACCES, Kind::noPermission, "No permission to open the module's port /dev/ttyACM0: install the package teensy-loader-cli "
                                      "(or join the group dialout and log in again), then unplug and replug the module." },
        { EPERM, Kind::noPermission, "No permission to open the module's port /dev/ttyACM0: install the package teensy-loader-cli "
                                     "(or join the group dialout and log in again), then unplug and replug the module." },
        { EBUSY, Kind::busy, "The module's port /dev/ttyACM0 is in use by another program: close it, then unplug and replug the module." },
        { EWOULDBLOCK, Kind::busy, "The module's port /dev/ttyACM0 is in use by another program: close it, then unplug and replug the module." },
        { ENOENT, Kind::gone, "The module's port /dev/ttyACM0 is gone: the module was unplugged." },
        { ENODEV, Kind::gone, "The module's port /dev/ttyACM0 is gone: the module was unplugged." },
        { ENXIO, Kind::gone, "The module's port /dev/ttyACM0 is gone: the module was unplugged." },
        { ENOTTY, Kind::other, "/dev/ttyACM0 is not a serial port." },
        { EIO, Kind::other, "The module's port /dev/ttyACM0 does not open: Input/output error (EIO)." },
        { 4242, Kind::other, "The module's port /dev/ttyACM0 does not open: error 4242." },
    };

    for (const auto& c : cases)
    {
        // The loop gives no other hint of which case failed, so this puts the error number into
        // any failure report.
        SCOPED_TRACE (c.error);
        EXPECT_EQ (PortOpenFailure::classify (c.error), c.kind);
        EXPECT_EQ (PortOpenFailure::describe ("/dev/ttyACM0", c.error), juce::String (c.text));
    }
}
