// The patch definition files of one drum type, read from a folder as the definitions cache
// reads them. The input is "DefaultValues.txt", a NUL byte, then version 1's "ParamNames.txt".
#include "FuzzFolder.h"

#include "presets/PatchDefinitionCache.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto dataFolder = tulo::fuzzFolder().getChildFile ("Data");
    const auto type = dataFolder.getChildFile ("kick");
    type.getChildFile ("1").createDirectory();

    const auto* end = data + size;
    const auto* nul = std::find (data, end, uint8_t (0));
    const auto* names = nul < end ? nul + 1 : end;

    type.getChildFile ("DefaultValues.txt").replaceWithData (data, (size_t) (nul - data));
    type.getChildFile ("1").getChildFile ("ParamNames.txt").replaceWithData (names, (size_t) (end - names));

    tulo::PatchDefinitionCache cache (dataFolder.getFullPathName());

    try
    {
        cache.getModelDefinitions ("kick");
    }
    catch (const std::exception&)
    {
        // Definition files that do not read are refused by a throw.
    }

    return 0;
}
