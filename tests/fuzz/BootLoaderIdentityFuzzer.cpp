// What a Teensy's boot loader shows in sysfs, as the board tool stand-in reads it: its HID
// report descriptor, searched for the usage that tells the model, and its serial digits, read as
// the serial the running board shows.
#include "FuzzFolder.h"

#include "connection/TextDecoder.h"
#include "tools/tycmd/TeensyIdentity.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();

    // A usage of up to two bytes, or the lower half of one of four.
    if (const auto usage = tulo::TeensyIdentity::findBootLoaderUsage (data, size); usage && (*usage < 0 || *usage > 0xffff))
        std::abort();

    // None, or the decimal digits of a number that fits in 32 bits, times 10 at most.
    const auto serial = tulo::TeensyIdentity::serialFromBootLoader (tulo::TextDecoder::decode (data, size));

    if (serial.length() > 11 || ! serial.containsOnly ("0123456789"))
        std::abort();

    return 0;
}
