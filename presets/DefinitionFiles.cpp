/*
 * Reads the text files that describe a drum type's parameters, and lists folders for them and for
 * the preset folder reader. readTextLines and removeBlanks feed the two definition readers:
 * loadDefaultValues builds the version-0 defaults from name and value lines, and
 * loadPatchDefinition lays a version's ParamNames.txt names over those defaults.
 * listVersionFolders and listDirectory walk the folders, while leadingInteger and quotedForMessage
 * turn bad numbers into exceptions whose messages quote the text.
 */
#include "presets/DefinitionFiles.h"

#include "connection/TextDecoder.h"

#include <dirent.h>

#include <algorithm>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tulo
{

std::vector<std::string> readTextLines (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return {};

    const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
    std::vector<std::string> lines;

    // Each pass takes the text up to the next LF, and the loop stops once start reaches the end,
    // so "a\nb\n" gives "a" and "b" with no third, empty line, while an empty file gives none.
    for (size_t start = 0; start < text.size();)
    {
        const auto end = text.find ('\n', start);

        if (end == std::string::npos)
        {
            lines.push_back (text.substr (start));
            break;
        }

        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }

    return lines;
}

std::string removeBlanks (std::string text)
{
    text.erase (std::remove_if (text.begin(), text.end(), [] (char c) { return c == ' ' || c == '\t' || c == '\r'; }),
                text.end());
    return text;
}

juce::String quotedForMessage (const std::string& bytes)
{
    constexpr int longest = 60;
    const auto text = TextDecoder::decode (bytes.data(), bytes.size());
    // A 75-character text shows its first 60 characters followed by ...", and one of 60 or fewer
    // is quoted whole.
    return "\"" + text.substring (0, longest) + (text.length() > longest ? "...\"" : "\"");
}

int leadingInteger (const std::string& text, const juce::String& what)
{
    try
    {
        // std::stoi skips leading white space and stops at the first non-digit, so "12abc" gives
        // 12; the two catches only add the name and the quoted text to the standard exceptions.
        return std::stoi (text);
    }
    catch (const std::out_of_range&)
    {
        throw std::out_of_range ((what + " is out of range: " + quotedForMessage (text)).toStdString());
    }
    catch (const std::invalid_argument&)
    {
        throw std::invalid_argument ((what + " does not start with a number: " + quotedForMessage (text)).toStdString());
    }
}

void loadDefaultValues (const juce::File& file, PatchDefinition& definition)
{
    int accepted = 0;

    for (auto line : readTextLines (file))
    {
        line.erase (std::remove (line.begin(), line.end(), '\r'), line.end());

        std::istringstream in (line);
        // The classic locale keeps "." as the decimal point whatever the user's locale is.
        in.imbue (std::locale::classic());

        std::string name;
        char separator = 0;
        float value = 0.0f;

        // The name stops at the first blank, so "=" must be set off from it; a line that fails any
        // read is skipped without using an index, so lines A, junk, B get indexes 0 and 1.
        if (in >> name >> separator >> value && separator == '=')
            definition.addParam ({ accepted++, name, value });
    }
}

std::vector<std::string> readParamNames (const juce::File& file)
{
    std::vector<std::string> names;

    for (const auto& raw : readTextLines (file))
    {
        const auto line = removeBlanks (raw);

        if (line.empty() || line == "NUM_PARAMS")
            continue;

        std::istringstream in (line);

        // Empty pieces are dropped: "a,,b," gives a and b.
        for (std::string name; std::getline (in, name, ',');)
            if (! name.empty())
                names.push_back (name);
    }

    return names;
}

PatchDefinition loadPatchDefinition (const juce::File& file, const PatchDefinition& defaults)
{
    PatchDefinition definition;
    const auto names = readParamNames (file);

    for (size_t position = 0; position < names.size(); ++position)
    {
        const auto found = defaults.byName.find (names[position]);

        // A name without a default would leave a hole in every translated preset: the
        // version stops before it instead.
        if (found == defaults.byName.end())
            break;

        // The index is the name's position in the file, the place its value takes in a preset of
        // this version, and the value comes from the defaults.
        definition.addParam ({ static_cast<int> (position), names[position], found->second.defaultValue });
    }

    return definition;
}

std::vector<int> listVersionFolders (const juce::File& folder)
{
    std::vector<int> versions;

    if (! isDirectory (folder))
        return versions;

    for (const auto& child : listDirectory (folder))
    {
        if (! isDirectory (child))
            continue;

        // Any subfolder whose name has no leading number throws here and fails the whole listing.
        const auto version = leadingInteger (child.getFileName().toStdString(),
                                             "Version folder " + child.getFullPathName());

        if (version > 0)
            versions.push_back (version);
    }

    return versions;
}

juce::Array<juce::File> listDirectory (const juce::File& folder)
{
    // Read with readdir rather than JUCE's iterator, which takes every name for UTF-8 and
    // writes past its buffer on one that is not (a file copied from an old stick, say).
    juce::Array<juce::File> children;
    // closedir runs when the pointer goes out of scope, on every return path.
    const std::unique_ptr<DIR, int (*) (DIR*)> directory (opendir (folder.getFullPathName().toRawUTF8()), closedir);

    if (directory == nullptr)
        return children;

    const auto parent = juce::File::addTrailingSeparator (folder.getFullPathName());

    while (const auto* entry = readdir (directory.get()))
    {
        const std::string name (entry->d_name);

        if (name == "." || name == "..")
            continue;

        // No juce::File can name a child whose name is not UTF-8: it is left out, as a file
        // that cannot be read.
        const auto text = TextDecoder::decode (name.data(), name.size());

        if (text.toStdString() == name)
            children.add (juce::File::createFileWithoutCheckingPath (parent + text));
    }

    return children;
}

bool isDirectory (const juce::File& path)
{
    return path.isDirectory();
}

} // namespace tulo
