/*
 * Tracks one module's handshake as a queue of awaited reply keys. reset() refills the queue with
 * seven keys. messageMatched() removes the front key when a reply's key starts with it. Once the
 * queue is empty, the handshake stays complete until the next reset.
 */
#include "connection/ModuleHandshake.h"
#include "connection/SerialResponses.h"

namespace tulo
{

ModuleHandshake::ModuleHandshake()
{
    reset();
}

const juce::StringArray& ModuleHandshake::expectedReplies()
{
    // Built once and shared; its order is the order replies must arrive in.
    static const juce::StringArray keys { SerialResponses::hello, SerialResponses::firmware,
                                          SerialResponses::version, SerialResponses::sd,
                                          SerialResponses::size, SerialResponses::quadState,
                                          SerialResponses::quad };
    return keys;
}

void ModuleHandshake::reset()
{
    complete = false;
    // Only the per-handshake replies are cleared; info keeps what earlier handshakes received.
    replies.clear();
    expected.assign (expectedReplies().begin(), expectedReplies().end());
}

bool ModuleHandshake::messageMatched (const juce::String& key, const juce::String& value)
{
    // After completion, later replies are neither matched nor recorded.
    if (complete)
        return true;

    if (! expected.empty() && key.startsWithIgnoreCase (expected.front()))
    {
        logger->logger->logMessage ("ModuleHandshake:: message matched : " + key);
        // Stored twice: under the key as received, and under the awaited key, so a reply of
        // "HELLO" is found under "hello".
        info[key] = value;
        replies[expected.front()] = value;
        expected.pop_front();
    }
    else
    {
        logger->logger->logMessage ("ModuleHandshake:: message not matched : " + key);
    }

    complete = expected.empty();

    if (complete)
        logger->logger->logMessage ("ModuleHandshake:: complete.");

    return complete;
}

ModuleHandshake::Info ModuleHandshake::getInfo() const
{
    return info;
}

ModuleHandshake::Info ModuleHandshake::getReplies() const
{
    return replies;
}

bool ModuleHandshake::isComplete() const
{
    return complete;
}

} // namespace tulo
