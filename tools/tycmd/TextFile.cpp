/*
 * Reads a whole file within a byte bound and decodes its bytes into a string. A failed read
 * returns false and leaves text as it was.
 */
#include "TextFile.h"

#include "connection/TextDecoder.h"
#include "connection/WholeFile.h"

namespace tulo
{

bool TextFile::read (const juce::File& file, int maxBytes, juce::String& text)
{
    juce::MemoryBlock bytes;

    if (WholeFile::read (file, (size_t) maxBytes, bytes).failed())
        return false;

    text = TextDecoder::decode (bytes.getData(), bytes.getSize());
    return true;
}

} // namespace tulo
