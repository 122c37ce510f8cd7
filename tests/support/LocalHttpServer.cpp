#include "LocalHttpServer.h"

LocalHttpServer::LocalHttpServer (juce::String replyBody, bool answersRequests)
    : juce::Thread ("LocalHttpServer"), reply (replyBody.toRawUTF8(), replyBody.getNumBytesAsUTF8()), answers (answersRequests)
{
    // Port 0 lets the system choose a free port; getAddress reads it back with getBoundPort.
    listener.createListener (0, "127.0.0.1");
    startThread();
}

LocalHttpServer::LocalHttpServer (const juce::MemoryBlock& replyBytes)
    : juce::Thread ("LocalHttpServer"), reply (replyBytes), answers (true)
{
    listener.createListener (0, "127.0.0.1");
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    signalThreadShouldExit();
    listener.close();
    stopThread (5000);
}

juce::String LocalHttpServer::getAddress() const
{
    return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/collect/kestrin_vcv.php";
}

juce::String LocalHttpServer::getLastBody() const
{
    const juce::ScopedLock sl (lock);
    return lastBody;
}

juce::String LocalHttpServer::getLastHead() const
{
    const juce::ScopedLock sl (lock);
    return lastHead;
}

void LocalHttpServer::run()
{
    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

        // A closed listener yields no connection, which ends the thread.
        if (connection == nullptr)
            break;

        serve (*connection);
    }
}

void LocalHttpServer::serve (juce::StreamingSocket& connection)
{
    juce::MemoryBlock received;
    char buffer[4096];
    int headEnd = -1;

    while (! threadShouldExit())
    {
        // Waits in 50 ms steps so that a request to exit is seen even while the client sends
        // nothing.
        if (connection.waitUntilReady (true, 50) <= 0)
            continue;

        const auto got = connection.read (buffer, (int) sizeof (buffer), false);

        // A client that closes or fails before a full request gets no answer and is not counted.
        if (got <= 0)
            return;

        received.append (buffer, (size_t) got);
        const auto text = received.toString();
        headEnd = text.indexOf ("\r\n\r\n");

        if (headEnd < 0)
            continue;

        const auto head = text.substring (0, headEnd);
        const auto lengthLine = juce::StringArray::fromLines (head).joinIntoString ("\n");
        // The search ignores case, and the number is read from just after the colon; a head
        // without Content-Length gives 0, so the body is empty.
        const auto length = lengthLine.fromFirstOccurrenceOf ("content-length:", false, true).getIntValue();

        // With the head ending at byte 100 and 150 bytes received, 46 body bytes are there, enough
        // for a length of 46.
        if ((int) received.getSize() - (headEnd + 4) >= length)
        {
            const juce::ScopedLock sl (lock);
            lastHead = head;
            lastBody = text.substring (headEnd + 4, headEnd + 4 + length);
            break;
        }
    }

    ++requests;

    if (! answers)
    {
        // Holds the line open until the test ends.
        while (! threadShouldExit())
            wait (20);

        return;
    }

    // The length is the reply's size in bytes; "Connection: close" matches the socket closing when
    // run() drops it.
    const juce::String head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                            + juce::String ((int) reply.getSize()) + "\r\nConnection: close\r\n\r\n";
    connection.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
    connection.write (reply.getData(), (int) reply.getSize());
}
