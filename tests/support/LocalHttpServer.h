#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** An HTTP endpoint on 127.0.0.1 for one request at a time: keeps what was posted and answers
    with a given body, or, when told to, holds the connection and never answers.
*/
class LocalHttpServer : private juce::Thread
{
public:
    explicit LocalHttpServer (juce::String replyBody, bool answers = true);

    /** Answers with these bytes as they are (they need not be text). */
    explicit LocalHttpServer (const juce::MemoryBlock& replyBytes);
    ~LocalHttpServer() override;

    juce::String getAddress() const;

    /** The body of the last request ("" until one has come in). */
    juce::String getLastBody() const;
    juce::String getLastHead() const;
    int getRequestCount() const { return requests.load(); }

private:
    void run() override;
    void serve (juce::StreamingSocket& connection);

    juce::MemoryBlock reply;
    bool answers;
    juce::StreamingSocket listener;
    mutable juce::CriticalSection lock;
    juce::String lastHead, lastBody;
    std::atomic<int> requests { 0 };
};
