/*
 * Drives the master side of a pseudo-terminal pair on behalf of a test. The constructor opens,
 * grants and unlocks the pair, makes the master non-blocking and records the slave path. send
 * writes with bounded polling. fill reads whatever is available into pending and notes EIO once
 * the slave side has closed. receiveLine, receiveBytes and receiveFor then take their data from
 * pending. The free functions give bounded waits, some running the JUCE message loop and some not.
 */
#include "PseudoTerminal.h"

#include "connection/LogHolder.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tulo::test
{

namespace
{
using Clock = std::chrono::steady_clock;

// Clamped at 0, so a deadline that has passed reads as exactly 0, which every loop here treats as
// its stop test.
int remainingMs (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}
} // namespace

PseudoTerminal::PseudoTerminal()
{
    master = ::posix_openpt (O_RDWR | O_NOCTTY | O_CLOEXEC);

    if (master < 0)
        return;

    char name[128] = {};

    // The slave cannot be opened until both grantpt and unlockpt succeed; on any failure the
    // master is closed, and isOpen then reports false.
    if (::grantpt (master) != 0 || ::unlockpt (master) != 0 || ::ptsname_r (master, name, sizeof (name)) != 0)
    {
        ::close (master);
        master = -1;
        return;
    }

    ::fcntl (master, F_SETFL, ::fcntl (master, F_GETFL) | O_NONBLOCK);
    // Set only after every step above has succeeded, so an empty path goes with an unusable pair.
    slavePath = name;
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

void PseudoTerminal::hangUp()
{
    if (master >= 0)
        ::close (master);

    // Resetting to -1 makes a second call, including the one from the destructor, do nothing.
    master = -1;
}

bool PseudoTerminal::send (const std::string& bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    size_t done = 0;

    while (done < bytes.size())
    {
        if (master < 0)
            return false;

        const auto n = ::write (master, bytes.data() + done, bytes.size() - done);

        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }

        // EAGAIN and EINTR mean the line is full or the call was interrupted, so it waits and
        // retries; any other error ends the send, and a write of 0 also falls through to the wait.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;

        const int left = remainingMs (deadline);

        if (left == 0)
            return false;

        // Waits at most 50 ms at a time so the deadline is checked often: with 120 ms left, the
        // waits are 50, 50 and 20.
        pollfd p { master, POLLOUT, 0 };
        ::poll (&p, 1, juce::jmin (left, 50));
    }

    return true;
}

bool PseudoTerminal::fill (int timeoutMs)
{
    if (master < 0)
        return false;

    // Only the first byte is waited for; the loop below drains the rest without waiting, because
    // the master is non-blocking.
    pollfd p { master, POLLIN, 0 };

    if (::poll (&p, 1, timeoutMs) <= 0)
        return false;

    bool got = false;
    char chunk[4096];

    for (;;)
    {
        const auto n = ::read (master, chunk, sizeof (chunk));

        if (n > 0)
        {
            pending.append (chunk, (size_t) n);
            got = true;
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        // EIO on the master means that nobody holds the slave open. The short sleep when nothing
        // was read keeps callers that loop on fill from spinning in that state.
        if (n < 0 && errno == EIO)
        {
            eio = true;

            if (! got)
                std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (timeoutMs, 10)));
        }

        break;
    }

    return got;
}

bool PseudoTerminal::receiveLine (std::string& line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        // Lines are split on LF only, so a CR before it stays in the line.
        const auto lf = pending.find ('\n');

        if (lf != std::string::npos)
        {
            line = pending.substr (0, lf);
            pending.erase (0, lf + 1);
            return true;
        }

        const int left = remainingMs (deadline);

        if (left == 0 || master < 0)
            return false;

        // The result is ignored: the loop looks at pending and the deadline again.
        fill (left);
    }
}

std::string PseudoTerminal::receiveBytes (size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (pending.size() < n)
    {
        const int left = remainingMs (deadline);

        if (left == 0 || master < 0)
            break;

        fill (left);
    }

    // On a time-out this returns the bytes that did arrive, possibly fewer than n; whatever is
    // returned is removed from pending.
    const auto taken = pending.substr (0, juce::jmin (n, pending.size()));
    pending.erase (0, taken.size());
    return taken;
}

bool PseudoTerminal::answerHandshake (int timeoutMs)
{
    std::string line;

    // Each try waits at most 10 ms for a line; any other line is consumed and dropped, and the
    // message loop runs between tries.
    if (! pumpUntil ([&] { return receiveLine (line, 10) && line == "!zdravo"; }, timeoutMs))
        return false;

    for (auto* reply : { "!hello kick_v7", "!firmware 7", "!version 4", "!sd 1", "!size 16", "!quadState 3", "!quad 2" })
        if (! sendLine (reply))
            return false;

    return true;
}

std::string PseudoTerminal::receiveFor (int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (ms);

    // Goes on reading until the deadline even after data arrives, then returns it together with
    // anything already pending.
    for (int left = ms; left > 0; left = remainingMs (deadline))
        fill (left);

    std::string taken;
    taken.swap (pending);
    return taken;
}

bool PseudoTerminal::slaveClosed()
{
    eio = false;
    // Reads without waiting; eio is true only if this read hit EIO. A closed master returns before
    // reading and gives false.
    fill (0);
    return eio;
}

//==============================================================================
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        // The condition is checked one last time at the deadline, so a late success still counts.
        if (remainingMs (deadline) == 0)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (ms);

    // Runs the loop in slices of at most 10 ms until the deadline.
    for (int left = ms; left > 0; left = remainingMs (deadline))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (left, 10));
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (remainingMs (deadline) == 0)
            return condition();

        // No message loop runs here, so callbacks queued on the message thread stay pending until
        // some later pump.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

//==============================================================================
} // namespace tulo::test
