#pragma once

#include "presets/PatchDefinitionCache.h"
#include "presets/Preset.h"

namespace tulo
{

/** Carries a preset to another parameter version by parameter name: values whose names the
    target has are kept, the target's other parameters take their defaults.
*/
class PresetTranslator
{
public:
    /** Reads the file now (what it holds at sending time counts) and returns the preset to
        send to a module of this drum type and parameter version. A preset of the module's
        own type (any letter case) and version is returned as read. Otherwise the definitions
        are those of the preset's type as the file writes it, read into the cache on first use.

        Throws on a preset file that does not read, on a drum type line that names none of the
        drum types (std::invalid_argument, naming the file), on versions the definitions lack ("Patch
        definition map doesn't have preset version", "... new version"), on a bad version
        folder and on a preset with too few values.
    */
    static Preset translatePreset (PatchDefinitionCache& definitions, const juce::File& file,
                                   const juce::String& type, int version);

    static Preset upgradePreset (const Preset& preset, int version, const PatchDefinitionMap& definitions);
    static Preset downgradePreset (const Preset& preset, int version, const PatchDefinitionMap& definitions);

    /** Fills the result with one value per parameter of the target, in the target's order. */
    static void remapParameters (const PatchDefinition& source, const PatchDefinition& target,
                                 const Preset& preset, Preset& result);
};

} // namespace tulo
