#include "presets/PresetFile.h"

#include "presets/DefinitionFiles.h"

namespace tulo
{

namespace
{
bool isPresetFileName (const juce::String& path)
{
    return path.endsWith (".tlo") || path.endsWith (".TLO");
}
} // namespace

std::vector<PresetFile> loadPresetFolder (const juce::File& folder, const juce::String& type)
{
    std::vector<PresetFile> presets;

    for (const auto& child : listDirectory (folder))
    {
        const auto path = child.getFullPathName();

        if (! isPresetFileName (path))
            continue;

        auto preset = parsePresetFile (child);

        // An unreadable file has no type and never belongs to a bank.
        if (preset.model.isNotEmpty() && preset.model.equalsIgnoreCase (type))
            presets.push_back ({ std::move (preset), path });
    }

    return presets;
}

} // namespace tulo
