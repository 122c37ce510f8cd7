// A firmware file given to the board tool stand-in's upload: read and checked as an Intel HEX
// image, then searched for the stand-in's marker.
#include "FuzzFolder.h"

#include "tools/tycmd/IntelHexImage.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = tulo::fuzzFolder().getChildFile ("image.hex");
    file.replaceWithData (data, size);

    tulo::IntelHexImage image;

    if (image.read (file).wasOk())
    {
        juce::String typeCode;
        int firmware = 0;
        image.findMarker (typeCode, firmware);
    }

    return 0;
}
