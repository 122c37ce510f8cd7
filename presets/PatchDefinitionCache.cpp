#include "presets/PatchDefinitionCache.h"

#include "connection/TuloModel.h"
#include "presets/DefinitionFiles.h"

namespace tulo
{

namespace
{
// Preset files name their drum type in any letter case ("Kick"), and the folders are found
// regardless of case on the systems the presets come from: do the same here.
juce::File findModelFolder (const juce::File& dataDirectory, const juce::String& type)
{
    const auto exact = dataDirectory.getChildFile (type);

    if (exact.isDirectory())
        return exact;

    for (const auto& child : listDirectory (dataDirectory))
        if (isDirectory (child) && child.getFileName().equalsIgnoreCase (type))
            return child;

    return exact;
}

PatchDefinitionMap readModelFolder (const juce::File& folder)
{
    PatchDefinition defaults;
    loadDefaultValues (folder.getChildFile ("DefaultValues.txt"), defaults);

    PatchDefinitionMap definitions { { 0, defaults } };

    // The file is sought under the number's own text: a folder "03" gives version 3 read
    // from "3"; the first folder of a number wins.
    for (const auto version : listVersionFolders (folder))
        if (definitions.count (version) == 0)
            definitions.emplace (version, loadPatchDefinition (folder.getChildFile (juce::String (version))
                                                                     .getChildFile ("ParamNames.txt"),
                                                               defaults));

    return definitions;
}
} // namespace

PatchDefinitionCache::PatchDefinitionCache (juce::String dataDirectoryPath)
    : dataDirectory (std::move (dataDirectoryPath))
{
}

void PatchDefinitionCache::loadModelDefinitions (const juce::String& type)
{
    if (models.count (type) != 0)
        return;

    // The type text comes from a user's preset file: only the drum type names (any case)
    // become a folder name, so nothing is read from elsewhere or outside the Data folder.
    models.emplace (type, TuloModel::isTypeName (type) ? readModelFolder (findModelFolder (juce::File (dataDirectory), type))
                                                        : PatchDefinitionMap { { 0, PatchDefinition() } });
}

const PatchDefinitionMap& PatchDefinitionCache::getModelDefinitions (const juce::String& type)
{
    loadModelDefinitions (type);
    return models.at (type);
}

} // namespace tulo
