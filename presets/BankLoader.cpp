#include "presets/BankLoader.h"

namespace tulo
{

BankLoader::BankLoader (juce::File dataDirectoryToUse)
    : dataDirectory (std::move (dataDirectoryToUse))
{
}

rx::observable<std::pair<int, int>> BankLoader::load (const juce::String&, HardwareModule&)
{
    return rx::observable<std::pair<int, int>> ([] (const rx::subscriber<std::pair<int, int>>& out)
    {
        out.on_completed();
    });
}

} // namespace tulo
