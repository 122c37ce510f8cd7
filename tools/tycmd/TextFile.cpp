#include "TextFile.h"

#include "connection/TextDecoder.h"

namespace tulo
{

bool TextFile::read (const juce::File& file, int maxBytes, juce::String& text)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // Up to one byte past the bound, which tells a file that is too long. Not by the size that
    // stat gives: sysfs says 4096 and /proc 0, whatever they hold.
    juce::MemoryBlock bytes ((size_t) maxBytes + 1);
    size_t size = 0;

    while (size < bytes.getSize())
    {
        const auto count = in.read (static_cast<char*> (bytes.getData()) + size, (int) (bytes.getSize() - size));

        if (count <= 0)
            break;

        size += (size_t) count;
    }

    if (size > (size_t) maxBytes)
        return false;

    text = TextDecoder::decode (bytes.getData(), size);
    return true;
}

} // namespace tulo
