#include "presets/DefinitionFiles.h"

#include <algorithm>
#include <limits>
#include <locale>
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

juce::String textOfBytes (const std::string& bytes)
{
    if (bytes.size() < (size_t) std::numeric_limits<int>::max()
        && juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    juce::String text;
    text.preallocateBytes (bytes.size() * 2);

    for (const auto byte : bytes)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);

    return text;
}

juce::String quotedForMessage (const std::string& bytes)
{
    constexpr int longest = 60;
    const auto text = textOfBytes (bytes);
    return "\"" + text.substring (0, longest) + (text.length() > longest ? "...\"" : "\"");
}

int leadingInteger (const std::string& text, const juce::String& what)
{
    try
    {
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
        in.imbue (std::locale::classic());

        std::string name;
        char separator = 0;
        float value = 0.0f;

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

        const auto version = leadingInteger (child.getFileName().toStdString(),
                                             "Version folder " + child.getFullPathName());

        if (version > 0)
            versions.push_back (version);
    }

    return versions;
}

juce::Array<juce::File> listDirectory (const juce::File& folder)
{
    juce::Array<juce::File> children;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        children.add (entry.getFile());

    return children;
}

bool isDirectory (const juce::File& path)
{
    return path.isDirectory();
}

} // namespace tulo
