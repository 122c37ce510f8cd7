// The board tool's output during an upload, taken in as the program reads it while the tool
// runs. The first byte says how the tool ended (its lowest bit set: a status other than 0) and
// the second how large the pieces are that the output arrives in; the rest is the output. It
// is judged, cut to its last words and told to the user as the program does.
#include "FuzzFolder.h"

#include "app/Actions.h"
#include "firmware/TyCmd.h"
#include "firmware/UploadOutput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tulo::fuzzFolder();

    if (size < 2)
        return 0;

    const auto exitedWithStatusZero = (data[0] & 1) == 0;
    const auto largestPiece = (size_t) data[1] + 1;
    tulo::UploadOutput output;
    int requests = 0;

    for (size_t at = 2, piece = 1; at < size; at += piece, piece = piece % largestPiece + 1)
        requests += output.append (data + at, std::min (piece, size - at)) ? 1 : 0;

    // The user is asked for the button once at most, and only when the tool asked for it.
    if (requests != (output.asksForButton() ? 1 : 0))
        std::abort();

    const auto text = output.getText();

    // Each kept byte is at most one character of two bytes.
    if ((size_t) text.getNumBytesAsUTF8() > 2 * tulo::UploadOutput::keptBytes)
        std::abort();

    const auto said = tulo::TyCmd::lastWordsOf (text);

    // Bounded, and one line: nothing of the output can pass for a line of the program's own.
    if (said.length() > 503 || said.containsAnyOf ("\r\n"))
        std::abort();

    const auto result = output.classify (exitedWithStatusZero);

    if (result != tulo::FirmwareUploadResult::success)
        tulo::Actions::describeUploadFailure (result, { "The board tool said: " + said, tulo::TyCmd::findRefusal (text), {} });

    return 0;
}
