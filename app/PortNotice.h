#pragma once

#include "connection/BoardDevice.h"
#include "rx/Observable.h"
#include "rx/Subject.h"

#include <vector>

namespace tulo
{

/** The boards whose serial port did not open, and the notice the window shows about them: no
    permission (with the fix) or in use by another program. A board that is gone or whose port
    opens has no notice.

    Such a port is tried again for a short while before the user is told: udev gives the user
    a new board's tty only a moment after the board appears, and ModemManager may hold it
    briefly while it probes it. Message thread.
*/
class PortNotice
{
public:
    static constexpr int retryIntervalMs = 250;
    static constexpr int retryWindowMs = 2000;

    enum class Next
    {
        nothing, ///< nothing to tell (the board is gone, or the port opened)
        retry,   ///< try the board again after retryIntervalMs
        tell     ///< the notice now shows the board's problem
    };

    /** The board's port did not open with that errno, at the time now (milliseconds). */
    Next failed (const BoardDevice& board, int errorNumber, juce::uint32 now);

    /** The board's port opened, or the board went: its notice, if any, goes too. */
    void forget (const juce::String& location);

    /** Whether the board at that location is still being tried again. */
    bool isRetrying (const juce::String& location) const;

    /** What the window shows: the problem of the board that failed last among those still
        plugged in; empty for none.
    */
    juce::String getText() const;

    /** The text, published whenever it changes (message thread). */
    rx::observable<juce::String> getObservable() const { return subject.get_observable(); }

private:
    struct Entry
    {
        juce::String location;
        juce::uint32 since;
        juce::String text; // empty while it is tried again
    };

    std::vector<Entry> entries; // in the order in which the boards first failed
    rx::subjects::subject<juce::String> subject;

    Entry* find (const juce::String& location);
    const Entry* find (const juce::String& location) const;
    void publish();
};

} // namespace tulo
