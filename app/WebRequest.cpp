/*
 * Posts form fields over a juce::WebInputStream and reads the reply into a buffer of at most limit
 * bytes, decoded as text. post records the calling thread, so shouldStop can check that thread's
 * exit flag between steps. cancel may come from another thread: it takes the same lock under which
 * post makes the stream. A reply that errors, stops short or runs past limit gives "".
 */
#include "app/WebRequest.h"
#include "connection/TextDecoder.h"

namespace tulo
{

WebRequest::~WebRequest()
{
    cancel();
}

bool WebRequest::shouldStop() const
{
    // With no juce::Thread recorded, only cancel can stop the transfer.
    return thread != nullptr && thread->threadShouldExit();
}

void WebRequest::cancel()
{
    // Held while post replaces the stream, so cancel never meets a stream being swapped.
    const juce::ScopedLock sl (lock);

    if (stream != nullptr)
        stream->cancel();
}

juce::String WebRequest::post (const juce::String& address, const juce::StringPairArray& fields, size_t limit)
{
    thread = juce::Thread::getCurrentThread();

    // No endpoint configured: the same as one that never answers.
    if (address.isEmpty())
        return {};

    const auto url = juce::URL (address).withParameters (fields);

    {
        const juce::ScopedLock sl (lock);
        stream = std::make_unique<juce::WebInputStream> (url, true);
        stream->withConnectionTimeout (connectionTimeoutMs);

        // A cancel that came before the stream existed must still stop this request.
        if (shouldStop())
            return {};
    }

    return readResponse (limit);
}

juce::String WebRequest::readResponse (size_t limit)
{
    if (stream == nullptr || shouldStop() || ! stream->connect (nullptr) || stream->isError() || shouldStop())
        return {};

    const auto announced = stream->getTotalLength();
    juce::HeapBlock<char> buffer (limit + 1, true);
    size_t received = 0;

    if (! stream->isExhausted())
    {
        while (! stream->isError() && ! shouldStop() && received < limit)
        {
            auto wanted = limit - received;

            if (announced > 0)
                wanted = std::min (wanted, (size_t) announced - std::min ((size_t) announced, received));

            if (wanted == 0)
                break;

            const auto got = stream->read (buffer + received, (int) std::min (wanted, (size_t) std::numeric_limits<int>::max()));

            if (got < 0)
                break;

            received += (size_t) got;

            if (shouldStop() || stream->isError()
                || (announced > 0 && (juce::int64) received >= announced)
                || stream->isExhausted())
                break;
        }
    }

    // Fewer bytes than announced count as no reply.
    if (shouldStop() || stream->isError() || (announced > 0 && (juce::int64) received < announced))
        return {};

    // A reply that does not fit is no reply we understand.
    if (received == limit && announced < 0)
    {
        char extra = 0;

        // With no length announced, one more byte after a full buffer means the reply ran past
        // limit.
        if (stream->read (&extra, 1) > 0)
            return {};
    }

    // The reply's bytes are not trusted to be UTF-8.
    return TextDecoder::decode (buffer.get(), received);
}

} // namespace tulo
