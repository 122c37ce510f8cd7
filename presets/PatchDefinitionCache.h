#pragma once

#include "presets/PatchDefinition.h"

#include <juce_core/juce_core.h>

#include <map>

namespace tulo
{

/** The definitions of one drum type: key 0 holds the defaults, a key above 0 that
    parameter version.
*/
using PatchDefinitionMap = std::map<int, PatchDefinition>;

/** The definitions read from the unpacked "Data" folder, one drum type at a time, when a
    preset of that type first needs translating; kept for the rest of the run.

    No lock: one bank load at a time uses it.
*/
class PatchDefinitionCache
{
public:
    explicit PatchDefinitionCache (juce::String dataDirectoryPath);

    /** Reads the definitions of a drum type, named as a preset file names it (case counts),
        unless they are already here. A text that is not a drum type name in any case gets the
        empty defaults alone, without a look at the disk. A version folder whose name has no
        leading number throws and leaves the cache as it was, so that the next request reads
        it again.
    */
    void loadModelDefinitions (const juce::String& type);

    /** The definitions of a drum type, read first if they are not here yet. */
    const PatchDefinitionMap& getModelDefinitions (const juce::String& type);

    juce::String dataDirectory;
    std::map<juce::String, PatchDefinitionMap> models;
};

} // namespace tulo
