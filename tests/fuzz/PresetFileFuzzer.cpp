// A preset file as a bank load reads it: parsed, then translated to a kick module's
// parameter version through the definitions of the type the file names.
#include "FuzzFolder.h"

#include "presets/ModelDefinitions.h"
#include "presets/PresetTranslator.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto definitions = []
    {
        auto folder = tulo::fuzzFolder().getChildFile ("Data");
        tulo::ModelDefinitions::unpack (folder);
        return folder.getFullPathName();
    }();

    const auto file = tulo::fuzzFolder().getChildFile ("Preset.tlo");
    file.replaceWithData (data, size);

    tulo::PatchDefinitionCache cache (definitions);

    try
    {
        tulo::PresetTranslator::translatePreset (cache, file, "kick", 4);
    }
    catch (const std::exception&)
    {
        // A file that does not read, or does not translate, is refused by a throw.
    }

    return 0;
}
