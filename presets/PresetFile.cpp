#include "presets/PresetFile.h"

#include "presets/DefinitionFiles.h"

#include <algorithm>

namespace tulo
{

namespace
{
bool isPresetFileName (const juce::String& path)
{
    return path.endsWith (".tlo") || path.endsWith (".TLO");
}

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

/** Compares two runs of digits by the numbers they write, without limit on their length. */
int compareNumbers (juce::String::CharPointerType& a, juce::String::CharPointerType& b)
{
    while (*a == '0' && isDigit (a[1])) ++a;
    while (*b == '0' && isDigit (b[1])) ++b;

    int firstDifference = 0;

    for (;; ++a, ++b)
    {
        const auto moreA = isDigit (*a), moreB = isDigit (*b);

        if (moreA != moreB)
            return moreA ? 1 : -1; // the longer number is the larger

        if (! moreA)
            return firstDifference;

        if (firstDifference == 0 && *a != *b)
            firstDifference = *a < *b ? -1 : 1;
    }
}

/** Letters without regard to case, runs of digits as numbers. */
int compareNaturally (const juce::String& first, const juce::String& second)
{
    auto a = first.getCharPointer();
    auto b = second.getCharPointer();

    for (;;)
    {
        if (a.isEmpty() || b.isEmpty())
            return a.isEmpty() == b.isEmpty() ? 0 : (a.isEmpty() ? -1 : 1);

        if (isDigit (*a) && isDigit (*b))
        {
            if (const auto numbers = compareNumbers (a, b); numbers != 0)
                return numbers;

            continue;
        }

        const auto ca = juce::CharacterFunctions::toLowerCase (a.getAndAdvance());
        const auto cb = juce::CharacterFunctions::toLowerCase (b.getAndAdvance());

        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
}
} // namespace

bool comesBeforeByName (const juce::String& first, const juce::String& second)
{
    const auto natural = compareNaturally (first, second);
    return natural != 0 ? natural < 0 : first.compare (second) < 0;
}

std::vector<PresetFile> loadPresetFolder (const juce::File& folder, const juce::String& type)
{
    auto children = listDirectory (folder);

    // The file system's own order is no order on Linux (ext4 lists by hash): the bank follows
    // the names, as the user sees them in a file manager.
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
    {
        return comesBeforeByName (a.getFileName(), b.getFileName());
    });

    std::vector<PresetFile> presets;

    for (const auto& child : children)
    {
        const auto path = child.getFullPathName();

        // Hidden files are no presets of the user's (another desktop leaves "._Kick01.tlo"
        // beside "Kick01.tlo" on a stick).
        if (! isPresetFileName (path) || child.getFileName().startsWithChar ('.'))
            continue;

        auto preset = parsePresetFile (child);

        // An unreadable file has no type and never belongs to a bank.
        if (preset.model.isNotEmpty() && preset.model.equalsIgnoreCase (type))
            presets.push_back ({ std::move (preset), path });
    }

    return presets;
}

} // namespace tulo
