#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** An HTTP endpoint on 127.0.0.1 for one request at a time: keeps what was posted and answers
    with a given status and body, or, when told to, holds the connection and never answers.
    Status 0 reads the request and hangs up without an answer.
*/
class LocalHttpServer : private juce::Thread
{
public:
    explicit LocalHttpServer (const juce::String& replyBody, bool answers = true, int status = 200);

    /** Answers with these bytes as they are (they need not be text). */
    explicit LocalHttpServer (juce::MemoryBlock replyBytes, int status = 200, bool answers = true);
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
    int status;
    juce::StreamingSocket listener;
    mutable juce::CriticalSection lock;
    juce::String lastHead, lastBody;
    std::atomic<int> requests { 0 };
};
