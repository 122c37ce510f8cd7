/*
 * Runs an HTTP server on a loopback port that the system picks, serving one connection at a time.
 * The thread accepts each client, reads until the headers and Content-Length bytes of body have
 * arrived, and decodes the body as a URL-encoded form. It stores that form and answers 200 with
 * the current reply text. The mutex guards forms and reply, which test threads read and change
 * while the server thread serves.
 */
#include "LocalHttpServer.h"

namespace tulo::test
{

LocalHttpServer::LocalHttpServer (juce::String replyToSend)
    : juce::Thread ("LocalHttpServer"), reply (std::move (replyToSend))
{
    // Port 0 lets the system choose a free port, which getAddress reads back.
    listener.createListener (0, "127.0.0.1");
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    signalThreadShouldExit();
    // Closing the listener makes waitForNextConnection return null, which ends run, so stopThread
    // does not have to wait out its timeout.
    listener.close();
    stopThread (5000);
}

juce::String LocalHttpServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/collect/kestrin_vcv.php";
}

std::vector<juce::StringPairArray> LocalHttpServer::getForms() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return forms;
}

void LocalHttpServer::setReply (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (mutex);
    reply = text;
}

void LocalHttpServer::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

        if (client == nullptr)
            return;

        serve (*client);
    }
}

void LocalHttpServer::serve (juce::StreamingSocket& client)
{
    std::string received;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    long contentLength = 0;

    // Each wait lasts at most 5 seconds, so a silent or closed client ends the loop with whatever
    // has arrived.
    while (client.waitUntilReady (true, 5000) == 1)
    {
        const int n = client.read (buffer, sizeof (buffer), false);

        if (n <= 0)
            break;

        received.append (buffer, (size_t) n);

        if (headerEnd == std::string::npos && (headerEnd = received.find ("\r\n\r\n")) != std::string::npos)
        {
            const auto headers = juce::String (received.substr (0, headerEnd)).toLowerCase();
            contentLength = headers.fromFirstOccurrenceOf ("content-length:", false, false).trim().getLargeIntValue();

            if (headers.contains ("expect: 100-continue"))
                client.write ("HTTP/1.1 100 Continue\r\n\r\n", 25);
        }

        // The read ends once the whole body is in. For example, headers ending at offset 100 with
        // a length of 20 need 124 bytes, the extra 4 being the blank line.
        if (headerEnd != std::string::npos && received.size() >= headerEnd + 4 + (size_t) contentLength)
            break;
    }

    // A request whose headers never end is dropped without an answer.
    if (headerEnd == std::string::npos)
        return;

    juce::StringPairArray form;
    juce::StringArray pairs;
    pairs.addTokens (juce::String (received.substr (headerEnd + 4)), "&", "");

    for (const auto& pair : pairs)
        form.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false)),
                  juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false).replace ("+", " ")));

    juce::String text;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        forms.push_back (form);
        text = reply;
    }

    const auto response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + juce::String (text.getNumBytesAsUTF8())
                        + "\r\nConnection: close\r\n\r\n" + text;
    client.write (response.toRawUTF8(), (int) response.getNumBytesAsUTF8());
}

} // namespace tulo::test
