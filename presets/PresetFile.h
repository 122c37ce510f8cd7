#pragma once

#include "presets/Preset.h"

namespace tulo
{

/** A preset with the file it came from. */
struct PresetFile
{
    Preset preset;
    juce::String path;
};

/** The preset files (names ending in ".tlo" or ".TLO") of one drum type, compared without
    regard to case, in the folder's listing order; not recursive, nothing sorted.

    Every preset file is read, whatever its type, so one with a bad version line fails the
    whole folder (see parsePresetFile).
*/
std::vector<PresetFile> loadPresetFolder (const juce::File& folder, const juce::String& type);

} // namespace tulo
