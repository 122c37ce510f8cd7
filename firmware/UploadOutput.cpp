/*
 * Takes the tool's output in pieces into a buffer that keeps only its end, notes the button
 * request and the failure texts as they arrive, and judges the upload from those notes and the
 * exit status. The static classify runs a whole output through a single append.
 */
#include "firmware/UploadOutput.h"
#include "connection/TextDecoder.h"

#include <algorithm>
#include <cstring>

namespace tulo
{

namespace
{
    constexpr const char* failureTexts[] = { "Cannot reboot board", "I/O error" };

    size_t longestText()
    {
        auto longest = std::strlen (UploadOutput::buttonRequest);

        for (const auto* text : failureTexts)
            longest = std::max (longest, std::strlen (text));

        return longest;
    }
}

bool UploadOutput::append (const void* data, size_t size)
{
    // Searching from overlap bytes before the old end finds a text split across two pieces: the
    // longest text, the 21-character button request, gives 20, so with 100 bytes held before, the
    // search starts at byte 80.
    static const auto overlap = longestText() - 1;

    const auto before = tail.size();
    tail.append (static_cast<const char*> (data), size);

    // A text that ends in this piece may have begun in the one before.
    const auto from = before > overlap ? before - overlap : 0;
    const auto holds = [this, from] (const char* text) { return tail.find (text, from) != std::string::npos; };

    // Only the first request returns true; once it is seen, later pieces are not searched for it.
    const auto asked = ! sawButtonRequest && holds (buttonRequest);
    sawButtonRequest = sawButtonRequest || asked;
    sawFailure = sawFailure || std::any_of (std::begin (failureTexts), std::end (failureTexts), holds);

    // Cut back now and then rather than at every piece; what stays is always longer than a text.
    if (tail.size() > 2 * keptBytes)
        tail.erase (0, tail.size() - keptBytes);

    return asked;
}

juce::String UploadOutput::getText() const
{
    // Between cuts the tail can hold up to twice keptBytes; only the last keptBytes are decoded.
    const auto kept = std::min (tail.size(), keptBytes);
    return TextDecoder::decode (tail.data() + tail.size() - kept, kept);
}

FirmwareUploadResult UploadOutput::classify (bool exitedWithStatusZero) const
{
    if (sawButtonRequest)
        return exitedWithStatusZero && ! sawFailure ? FirmwareUploadResult::success : FirmwareUploadResult::pressButtonManually;

    if (sawFailure || ! exitedWithStatusZero)
        return FirmwareUploadResult::uploadFailed;

    return FirmwareUploadResult::success;
}

FirmwareUploadResult UploadOutput::classify (const juce::String& output, bool exitedWithStatusZero)
{
    UploadOutput whole;
    whole.append (output.toRawUTF8(), output.getNumBytesAsUTF8());
    return whole.classify (exitedWithStatusZero);
}

} // namespace tulo
