#pragma once

#include "presets/PatchDefinition.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The readers of the definition files and the folder helpers shared with the preset
    folder reader. Malformed lines are skipped without a word: the files come with the
    program, and a reader that stopped on them would leave a user with no way to send a bank.
*/
namespace tulo
{

/** The lines of a file, split at LF only (a CR stays on its line); no last empty line for
    a file ending in LF. A file that cannot be read has no lines.
*/
std::vector<std::string> readTextLines (const juce::File& file);

/** The text without its blanks, tabs and CRs. */
std::string removeBlanks (std::string text);

/** The bytes as text in double quotes for a message, cut short when they are long. */
juce::String quotedForMessage (const std::string& bytes);

/** The leading decimal integer (white space and a sign allowed, anything after the digits
    ignored). Throws std::invalid_argument without one and std::out_of_range past 32 bits;
    what names the text in the message.
*/
int leadingInteger (const std::string& text, const juce::String& what);

/** Appends every "name = value" line of a DefaultValues.txt, indexed by the count of
    lines taken before it.
*/
void loadDefaultValues (const juce::File& file, PatchDefinition& definition);

/** The comma-separated names of a ParamNames.txt, in order, up to nothing after NUM_PARAMS. */
std::vector<std::string> readParamNames (const juce::File& file);

/** One parameter version: its names with their defaults, cut short before the first name
    that the defaults lack.
*/
PatchDefinition loadPatchDefinition (const juce::File& file, const PatchDefinition& defaults);

/** The numbers of the version folders of a drum type folder, in listing order, duplicates
    included; 0 and negative numbers are left out. A folder whose name has no leading
    number throws (see leadingInteger).
*/
std::vector<int> listVersionFolders (const juce::File& folder);

/** Every child of a folder, files and folders, hidden ones too, in the file system's own
    order: nothing is sorted. A child whose name is not UTF-8 is left out.
*/
juce::Array<juce::File> listDirectory (const juce::File& folder);

bool isDirectory (const juce::File& path);

} // namespace tulo
