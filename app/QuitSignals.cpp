#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tulo
{

namespace
{
constexpr int handledSignals[] = { SIGTERM, SIGHUP, SIGINT };

// All that the handler touches: lock-free atomics are safe in a signal handler.
std::atomic<int> pipeForHandler { -1 };
std::atomic<int> handlersRunning { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

void writeSignalToPipe (int number)
{
    const auto savedErrno = errno;
    ++handlersRunning;

    // A full pipe already holds a request: the byte may be dropped.
    if (const auto pipe = pipeForHandler.load(); pipe >= 0)
    {
        const auto byte = (unsigned char) number;
        [[maybe_unused]] const auto written = ::write (pipe, &byte, 1);
    }

    --handlersRunning;
    errno = savedErrno;
}

void setHandler (void (*handler) (int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);

    // Other threads' system calls go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;

    for (const auto number : handledSignals)
        sigaction (number, &action, nullptr);
}
} // namespace

QuitSignals::QuitSignals (std::function<void()> onQuitRequestToUse)
    : onQuitRequest (std::move (onQuitRequestToUse))
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());
    jassert (pipeForHandler.load() < 0);

    int ends[2] {};

    // Close-on-exec, so that the tools the program starts get none of it; non-blocking, so
    // that the handler never waits and reading stops once the pipe is empty.
    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        logger->logger->logMessage ("QuitSignals::No pipe for quit signals (" + juce::String (std::strerror (errno))
                                    + "): they end the program at once");
        return;
    }

    readEnd = ends[0];
    writeEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readSignals(); });
    pipeForHandler = writeEnd;
    setHandler (writeSignalToPipe);
}

QuitSignals::~QuitSignals()
{
    if (readEnd < 0)
        return;

    setHandler (SIG_DFL);
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);

    // A handler that began before on another thread may still be about to write: the write end
    // is closed only once none is running, so that no byte lands in a file opened later under
    // the same number.
    pipeForHandler = -1;

    while (handlersRunning.load() != 0)
        std::this_thread::yield();

    ::close (writeEnd);
    ::close (readEnd);
}

void QuitSignals::readSignals()
{
    unsigned char numbers[64];
    juce::StringArray received;

    for (ssize_t count; (count = ::read (readEnd, numbers, sizeof (numbers))) > 0;)
        for (ssize_t i = 0; i < count; ++i)
            received.addIfNotAlreadyThere ("SIG" + juce::String (::sigabbrev_np (numbers[i])));

    if (received.isEmpty())
        return;

    logger->logger->logMessage ("QuitSignals::Quit requested by " + received.joinIntoString (", "));
    onQuitRequest();
}

} // namespace tulo
