#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace tulo::test
{

/** A one-thread HTTP server on 127.0.0.1 that answers every request with a fixed text and
    keeps the bodies it was sent: the maker's endpoint as the tests see it.
*/
class LocalHttpServer : private juce::Thread
{
public:
    explicit LocalHttpServer (juce::String replyToSend);
    ~LocalHttpServer() override;

    juce::String getAddress() const;

    /** The form bodies received so far, decoded into fields. */
    std::vector<juce::StringPairArray> getForms() const;

    void setReply (const juce::String& text);

private:
    void run() override;
    void serve (juce::StreamingSocket& client);

    juce::StreamingSocket listener;
    mutable std::mutex mutex;
    juce::String reply;
    std::vector<juce::StringPairArray> forms;
};

} // namespace tulo::test
