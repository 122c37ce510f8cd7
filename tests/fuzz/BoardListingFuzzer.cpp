// The board tool's output, read and compared as the board monitor does. NUL bytes (which the
// decoder leaves out) split the input into successive listings.
#include "FuzzFolder.h"

#include "connection/TextDecoder.h"
#include "firmware/DeviceListRunner.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();
    tulo::TyCmd::DeviceListRunner runner;

    const auto* end = data + size;

    for (auto* start = data; start <= end;)
    {
        const auto* nul = std::find (start, end, uint8_t (0));
        runner.takeListing (runner.readListing (tulo::TextDecoder::decode (start, (size_t) (nul - start))));
        start = nul + 1;
    }

    return 0;
}
