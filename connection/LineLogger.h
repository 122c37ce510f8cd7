#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** The run's log file, where every message stays one line whatever it holds. Messages carry
    text from outside the program (a board's serial, tag and location, the board tool's output,
    a module's replies, names of files), and none of it may end a line of the log or start one.

    Escaped as in a JSON string, without quotes around the message: the C0 controls, DEL, the
    C1 controls and the line and paragraph separators U+2028 and U+2029 as "\b", "\t", "\n",
    "\f", "\r" or "\u" and four hex digits, and the backslash as "\\", so that an escape in the
    file always stands for the one character it names. Bytes that are no UTF-8 are read as the
    characters of their values first, as the serial reader reads them, so the file stays UTF-8.

    The header block that the file logger writes when it makes the file is its own and is
    written as it stands.
*/
class LineLogger : public juce::FileLogger
{
public:
    LineLogger (const juce::File& file, const juce::String& welcomeMessage);

    void logMessage (const juce::String& message) override;

    /** The message as the file holds it, without its line end. */
    static juce::String escape (const juce::String& message);
};

} // namespace tulo
