#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** A form post whose transfer another thread can cancel. */
class WebRequest
{
public:
    WebRequest() = default;
    ~WebRequest();

    /** Posts the fields (form encoded) to the address on the calling juce::Thread and returns
        the reply text, or "" when there was no complete reply (also for an empty address).
    */
    juce::String post (const juce::String& address, const juce::StringPairArray& fields, size_t limit);

    /** Reads at most limit bytes of the reply of the current stream. */
    juce::String readResponse (size_t limit);

    /** The HTTP status of the last reply; 0 when there was none. Request thread. */
    int getStatusCode() const { return statusCode; }

    /** From any thread: cancels the transfer in flight, if any. */
    void cancel();

    /** How long a connection may take before the request counts as unanswered. */
    static constexpr int connectionTimeoutMs = 30000;

private:
    juce::CriticalSection lock;
    std::unique_ptr<juce::WebInputStream> stream;
    juce::Thread* thread = nullptr;
    int statusCode = 0;

    bool shouldStop() const;

    JUCE_DECLARE_NON_COPYABLE (WebRequest)
};

} // namespace tulo
