#pragma once

#include "app/WebRequest.h"

#include <functional>

namespace tulo
{

/** The "vcvPostRequest" worker: posts a form once per start, keeps the reply and then calls
    onComplete on its own thread. Set url, parameters and onComplete only while it is not
    running.
*/
class BackgroundRequestPOST : public juce::Thread
{
public:
    BackgroundRequestPOST();

    /** Cancels the transfer in flight and gives the thread 10000 ms. */
    ~BackgroundRequestPOST() override;

    void run() override;

    /** Cancels the transfer in flight and waits up to stopTimeoutMs; false when the thread
        had to be ended by force.
    */
    bool stop();

    static constexpr int stopTimeoutMs = 10000;

    juce::String url;
    juce::StringPairArray parameters { true };
    juce::String response;
    int statusCode = 0; // HTTP status of the last reply, 0 without one
    std::function<void()> onComplete;
    WebRequest request;
    /** The longest reply taken; a longer one counts as no reply. */
    static constexpr size_t defaultMaxResponseSize = 0x40000;
    size_t maxResponseSize = defaultMaxResponseSize;

private:
    JUCE_DECLARE_NON_COPYABLE (BackgroundRequestPOST)
};

} // namespace tulo
