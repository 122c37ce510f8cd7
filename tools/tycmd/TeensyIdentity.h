#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tulo
{

/** How a Teensy tells who it is on the USB bus, which is not the same in its two modes.

    Its serial number: running Teensyduino's USB serial it shows the number in decimal, with a
    0 appended below 10,000,000 ("1244570" for 124457); in its HalfKay boot loader it shows
    eight hexadecimal digits ("0001E629"), and "00000064" when no number was programmed. The
    board is listed with one serial in both modes, the running one.

    Its model: running, by the device release number (bcdDevice); in the boot loader, which
    has a release number of its own, by the usage on the vendor page 0xFF9C that its HID
    report descriptor names.
*/
struct TeensyIdentity
{
    /** What a boot loader shows when no serial number was programmed. */
    static constexpr juce::uint32 unprogrammedNumber = 0x64;

    /** The running board's serial for a boot loader's hexadecimal digits; empty when they are
        no number of up to eight hexadecimal digits, or the unprogrammed one.
    */
    static juce::String serialFromBootLoader (const juce::String& digits);

    /** The model by the device release number of a running board; "Teensy" when unknown. */
    static juce::String modelFromRelease (const juce::String& bcdDevice);

    /** The model by the usage a boot loader's report descriptor names; "Teensy" when unknown. */
    static juce::String modelFromUsage (int usage);

    /** The first usage on the page 0xFF9C that a HID report descriptor names; none when it
        names none (or is cut short before one).
    */
    static std::optional<int> findBootLoaderUsage (const void* descriptor, size_t size);

    static constexpr int bootLoaderUsagePage = 0xff9c;
};

} // namespace tulo
