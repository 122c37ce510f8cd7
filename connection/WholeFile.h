#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Replaces a file only with a copy that was written whole.

    JUCE's own File replacement renames its temporary file over the target even when writing
    it failed, so on a full disk the target ends up empty or cut short. Here
    the new bytes go into a file beside the target, every write is checked and the file is
    synced to the disk before it is renamed over the target; on any failure the target is left
    as it was and nothing stays behind.
*/
class WholeFile
{
public:
    /** True when the target now holds exactly these bytes, with these permissions. */
    static bool replace (const juce::File& target, const void* data, size_t size, int permissions = 0644);

    /** The same with the text's UTF-8 bytes. */
    static bool replaceText (const juce::File& target, const juce::String& text, int permissions = 0644)
    {
        return replace (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), permissions);
    }
};

} // namespace tulo
