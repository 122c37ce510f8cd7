/*
 * Posts the form once per thread start, keeps the reply and its status, then calls onComplete on
 * the worker thread itself.
 */
#include "app/BackgroundRequestPOST.h"

namespace tulo
{

BackgroundRequestPOST::BackgroundRequestPOST()
    : juce::Thread ("vcvPostRequest")
{
}

BackgroundRequestPOST::~BackgroundRequestPOST()
{
    stop();
}

bool BackgroundRequestPOST::stop()
{
    signalThreadShouldExit();
    // The transfer is cancelled as well as the exit flag set, since run checks no flag while the
    // post is in progress.
    request.cancel();
    return stopThread (stopTimeoutMs);
}

void BackgroundRequestPOST::run()
{
    response = request.post (url, parameters, maxResponseSize);
    statusCode = request.getStatusCode();

    if (onComplete)
        onComplete();
}

} // namespace tulo
