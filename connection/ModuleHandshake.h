#pragma once

#include "connection/LogHolder.h"

#include <deque>
#include <map>

namespace tulo
{

/** The handshake bookkeeping of one module: the replies still awaited, in order (hello,
    firmware, version, sd, size, quadState, quad), and the values received, keyed by the key
    as received. A reply matches when its key starts with the first awaited key, ignoring case;
    a reply out of order is logged as not matched and dropped.
*/
class ModuleHandshake
{
public:
    using Info = std::map<juce::String, juce::String>;

    ModuleHandshake();

    /** Not complete; the seven keys awaited again. The values received are kept. */
    void reset();

    /** Matches one reply; true once the handshake is complete. */
    bool messageMatched (const juce::String& key, const juce::String& value);

    /** A copy of the values received, keyed as received. */
    Info getInfo() const;

    /** The values of this handshake keyed by the reply they answered ("hello", "firmware", ...),
        so that a module answering "HELLO" or "Firmware" is read as it was matched.
    */
    Info getReplies() const;

    bool isComplete() const;

    /** The reply keys of a handshake, in the order awaited. */
    static const juce::StringArray& expectedReplies();

private:
    Info info;
    Info replies;
    bool complete = false;
    std::deque<juce::String> expected;
    juce::SharedResourcePointer<LogHolder> logger;
};

} // namespace tulo
