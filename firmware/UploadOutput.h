#pragma once

#include "firmware/FirmwareUploadResult.h"

#include <juce_core/juce_core.h>

#include <string>

namespace tulo
{

/** What the board tool prints during an upload, taken in as it comes while the tool runs.

    Only the end of it is kept (keptBytes), for the log and for what the user is told; the
    texts the result is judged by are noted wherever they stood, also in a part that was
    dropped since, and also when a piece of output cuts one in two.
*/
class UploadOutput
{
public:
    /** The most of the output that is kept. */
    static constexpr size_t keptBytes = 64 * 1024;

    /** The text by which the tool asks for the button on the board: it keeps waiting for the
        board's boot loader, which the button starts.
    */
    static constexpr const char* buttonRequest = "press button manually";

    /** The next piece of output, any bytes. True when this piece completes the tool's first
        request for the button.
    */
    bool append (const void* data, size_t size);

    /** Whether the tool has asked for the button. */
    bool asksForButton() const noexcept { return sawButtonRequest; }

    /** The kept end of the output, decoded with a check. */
    juce::String getText() const;

    /** The result that the output stands for, given how the tool ended:
        - it asked for the button: a success when it then exited with status 0 (the button was
          pressed and the board flashed) and printed no failure text; otherwise
          pressButtonManually;
        - "Cannot reboot board" or "I/O error": uploadFailed, however the tool ended;
        - otherwise a success when it exited with status 0, else uploadFailed.
    */
    FirmwareUploadResult classify (bool exitedWithStatusZero) const;

    /** The result of a whole output at once (the texts are searched as append does). */
    static FirmwareUploadResult classify (const juce::String& output, bool exitedWithStatusZero);

private:
    std::string tail;
    bool sawButtonRequest = false;
    bool sawFailure = false;
};

} // namespace tulo
