#include "presets/PatchDefinitionCache.h"

#include "presets/DefinitionFiles.h"

namespace tulo
{

namespace
{
// The type text comes from a user's preset file: anything but a plain folder name (empty,
// "..", a path) would read definitions from outside the Data folder.
bool isPlainFolderName (const juce::String& type)
{
    return type.isNotEmpty() && type != "." && type != ".." && ! type.containsAnyOf ("/\\");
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
    if (models.count (type) == 0)
        models.emplace (type, isPlainFolderName (type) ? readModelFolder (juce::File (dataDirectory).getChildFile (type))
                                                       : PatchDefinitionMap { { 0, PatchDefinition() } });
}

const PatchDefinitionMap& PatchDefinitionCache::getModelDefinitions (const juce::String& type)
{
    loadModelDefinitions (type);
    return models.at (type);
}

} // namespace tulo
