/*
 * Turns a preset into the values a given parameter version of its drum type expects.
 * translatePreset reads the file, returns it untouched when type and version already match, and
 * otherwise fetches the type's definitions from the cache and converts; remapParameters then
 * matches the two versions' parameters by name.
 */
#include "presets/PresetTranslator.h"

#include "connection/TuloModel.h"
#include "presets/DefinitionFiles.h"

#include <stdexcept>

namespace tulo
{

namespace
{
// Upgrading and downgrading differ only in direction: both need both versions.
Preset convert (const Preset& preset, int version, const PatchDefinitionMap& definitions)
{
    const auto source = definitions.find (preset.version);

    if (source == definitions.end())
        throw std::runtime_error ("Patch definition map doesn't have preset version");

    const auto target = definitions.find (version);

    if (target == definitions.end())
        throw std::runtime_error ("Patch definition map doesn't have new version");

    Preset result;
    result.version = version;
    result.model = preset.model;
    PresetTranslator::remapParameters (source->second, target->second, preset, result);
    return result;
}
} // namespace

Preset PresetTranslator::translatePreset (PatchDefinitionCache& definitions, const juce::File& file,
                                          const juce::String& type, int version)
{
    auto preset = parsePresetFile (file);

    // A match needs no definitions, so no folder is read for it.
    if (preset.model.equalsIgnoreCase (type) && preset.version == version)
        return preset;

    // The type names the definitions folder to read: the user is told of a file whose type
    // line is no drum type, rather than that its versions are missing.
    if (! TuloModel::isTypeName (preset.model))
        throw std::invalid_argument (("Drum type line of " + file.getFullPathName() + " names no drum type: "
                                      + quotedForMessage (preset.model.toStdString())).toStdString());

    // The definitions are looked up under the preset's own type, spelled as the file spells it,
    // not under the requested type.
    const auto& map = definitions.getModelDefinitions (preset.model);

    return preset.version < version ? upgradePreset (preset, version, map)
                                    : downgradePreset (preset, version, map);
}

Preset PresetTranslator::upgradePreset (const Preset& preset, int version, const PatchDefinitionMap& definitions)
{
    return convert (preset, version, definitions);
}

Preset PresetTranslator::downgradePreset (const Preset& preset, int version, const PatchDefinitionMap& definitions)
{
    return convert (preset, version, definitions);
}

void PresetTranslator::remapParameters (const PatchDefinition& source, const PatchDefinition& target,
                                        const Preset& preset, Preset& result)
{
    // The result has one value per target parameter, each filled below.
    result.values.assign (target.params.size(), 0.0f);

    for (const auto& parameter : target.params)
    {
        // A target name the source lacks keeps its default. With source Tune at 0 and Decay at 1,
        // and target Decay, Tune, Drive, the result is the preset's second value, its first, then
        // Drive's default.
        auto value = parameter.defaultValue;
        const auto carried = source.byName.find (parameter.name);

        if (carried != source.byName.end())
        {
            const auto position = static_cast<size_t> (carried->second.index);

            // A preset with fewer values than the source version lists throws rather than reading
            // past them.
            if (position >= preset.values.size())
                throw std::out_of_range ("Preset has no value for " + parameter.name + " at position "
                                         + std::to_string (position));

            value = preset.values[position];
        }

        result.values.at (static_cast<size_t> (parameter.index)) = value;
    }
}

} // namespace tulo
