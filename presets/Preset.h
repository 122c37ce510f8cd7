#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tulo
{

/** One sound: the parameter values of one drum type at one parameter version. */
struct Preset
{
    std::vector<float> values;
    int version = 0;
    juce::String model;
};

/** Reads a preset file: a version line, a drum type line, then "index = value" lines whose
    values count in file order (the index is checked but not used). Blanks, tabs and CRs
    mean nothing; raw empty lines are skipped; other lines that do not read are skipped.

    A version line without a leading number throws std::invalid_argument, one past 32 bits
    std::out_of_range. A file that cannot be read is an empty preset of no drum type.
*/
Preset parsePresetFile (const juce::File& file);

} // namespace tulo
