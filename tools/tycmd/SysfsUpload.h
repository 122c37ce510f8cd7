#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Flashes a real Teensy 3.1 or 3.2 board that sysfs lists, the way these boards are flashed
    on Linux:

    1. A board running USB serial is asked to reboot into its boot loader by setting its tty
       to 134 baud; then, within the bound, its "HalfKay" boot loader must appear at the same
       USB location (if not, the user is asked to press the button, and it is waited for once
       more).
    2. PJRC's teensy_loader_cli writes the image ("--mcu=TEENSY32" or "TEENSY31", "-w", "-v"),
       within its own bound, and reboots the board.
    3. Within the bound, the board must come back on a "Serial" interface at that location,
       with a tty that opens.

    It refuses, with "Cannot reboot board", a board it cannot flash soundly: another board that
    already sits in its boot loader (the loader writes to whichever HalfKay it finds first),
    teensy_loader_cli missing, a board of another model, a tty that does not open.
*/
class SysfsUpload
{
public:
    struct Places
    {
        juce::File sysfs;    ///< "/sys" normally
        juce::File devices;  ///< "/dev" normally
    };

    SysfsUpload (Places places, juce::String boardTag, int waitBoundMs, int loaderBoundMs);

    /** Prints what the real tool would and returns the process exit code. */
    int run (const juce::File& image);

    /** The program teensy_loader_cli as PATH finds it; none when it is not installed. */
    static juce::File findLoader();

    /** Sets the tty to another rate and then to 134 baud, the request to reboot into the boot
        loader. On failure errorNumber holds errno.
    */
    static bool requestBootLoader (const juce::String& ttyPath, int& errorNumber);

private:
    Places places;
    juce::String tag;
    int waitBound;
    int loaderBound;

    juce::Array<juce::var> listBoards() const;
    juce::var boardAt (const juce::String& location) const;
    bool inBootLoader (const juce::String& location) const;
    bool backOnSerialPort (const juce::String& location) const;
    int refuse (const juce::String& reason) const;
    int runLoader (const juce::File& loader, const juce::String& mcu, const juce::File& image) const;
};

} // namespace tulo
