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

/** The preset files (names ending in ".tlo" or ".TLO", hidden ones left out) of one drum type,
    compared without regard to case, in name order (see comesBeforeByName); not recursive.

    Every preset file is read, whatever its type, so one that does not read fails the whole
    folder (see parsePresetFile).
*/
std::vector<PresetFile> loadPresetFolder (const juce::File& folder, const juce::String& type);

/** Name order: without regard to case, runs of digits compared as numbers ("Kick2" before
    "Kick10"); names equal that way are ordered by their exact text.
*/
bool comesBeforeByName (const juce::String& first, const juce::String& second);

} // namespace tulo
