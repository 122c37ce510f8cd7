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
    mean nothing; empty lines are skipped.

    A version line without a leading number, and a later line that is not a whole integer,
    "=" and a whole decimal number, throw std::invalid_argument naming the file (and the line);
    a number past the range of its type throws std::out_of_range. A file that cannot be read
    is an empty preset of no drum type.
*/
Preset parsePresetFile (const juce::File& file);

} // namespace tulo
