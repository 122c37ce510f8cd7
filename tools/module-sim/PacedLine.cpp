#include "PacedLine.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

PacedLine::PacedLine (int baud)
{
    if (baud > 0)
        byteTime = std::chrono::duration_cast<Clock::duration> (std::chrono::nanoseconds (10'000'000'000LL / baud));
}

void PacedLine::attach (int masterFd)
{
    fd = masterFd;
    rxFreeAt = txFreeAt = Clock::time_point {};
}

void PacedLine::detach()
{
    fd = -1;
    outgoing.clear();
    partial.clear();
}

void PacedLine::send (std::string bytes, Clock::time_point due)
{
    if (fd >= 0 && ! bytes.empty())
        outgoing.push_back ({ std::move (bytes), due });
}

size_t PacedLine::bytesDue (Clock::time_point now)
{
    // A line that has been quiet starts again now; one that has been busy all along keeps its
    // own clock, so that waking up late costs no line time: the bytes whose time has come are
    // read together.
    if (! rxBusy || now - rxFreeAt > idleAfter)
        rxFreeAt = std::max (rxFreeAt, now);

    return 1 + static_cast<size_t> ((now - rxFreeAt) / byteTime);
}

bool PacedLine::canRead (Clock::time_point now) const
{
    return rxFreeAt <= now;
}

bool PacedLine::canWrite (Clock::time_point now) const
{
    if (outgoing.empty() || outgoing.front().due > now)
        return false;

    // Paced: a byte is out once its time on the line is over.
    return byteTime.count() == 0 || (txBusy && txFreeAt + byteTime <= now);
}

short PacedLine::wantedEvents (Clock::time_point now) const
{
    if (fd < 0)
        return 0;

    return static_cast<short> ((canRead (now) ? POLLIN : 0) | (canWrite (now) ? POLLOUT : 0));
}

PacedLine::Clock::time_point PacedLine::nextWake (Clock::time_point now) const
{
    auto wake = Clock::time_point::max();

    if (fd < 0)
        return wake;

    if (! canRead (now))
        wake = rxFreeAt;

    if (! outgoing.empty() && ! canWrite (now))
    {
        const auto due = outgoing.front().due;

        if (due > now || byteTime.count() == 0)
            wake = std::min (wake, due);
        else
            wake = std::min (wake, txBusy ? txFreeAt + byteTime : now);
    }

    return wake;
}

bool PacedLine::pump (Clock::time_point now, std::vector<std::string>& lines)
{
    return fd < 0 || (receive (now, lines) && transmit (now));
}

bool PacedLine::receive (Clock::time_point now, std::vector<std::string>& lines)
{
    char buffer[4096];

    while (canRead (now))
    {
        // Paced at the line rate: the writer on the other side feels the slow line.
        const size_t wanted = byteTime.count() > 0 ? std::min (bytesDue (now), sizeof (buffer)) : sizeof (buffer);
        const auto got = ::read (fd, buffer, wanted);

        if (got < 0 && (errno == EAGAIN || errno == EINTR))
        {
            rxBusy = false;
            return true;
        }

        if (got <= 0)
            return false;

        rxBusy = static_cast<size_t> (got) == wanted; // more may be waiting

        if (byteTime.count() > 0)
            rxFreeAt += byteTime * got;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] != '\n')
                partial += buffer[i];

            if (buffer[i] == '\n' || partial.size() >= longestLine)
            {
                if (! partial.empty() && partial.back() == '\r')
                    partial.pop_back();

                lines.push_back (std::move (partial));
                partial.clear();
            }
        }
    }

    return true;
}

bool PacedLine::transmit (Clock::time_point now)
{
    const bool paced = byteTime.count() > 0;

    if (paced && ! txBusy && ! outgoing.empty() && outgoing.front().due <= now)
    {
        txFreeAt = now; // the line starts sending: the first byte is through one byte time later
        txBusy = true;
    }

    // Waking up late costs no line time (the bytes whose time is over go together), but a
    // reader that stalled the line gets no burst of saved-up time afterwards.
    if (paced && txBusy && now - txFreeAt > idleAfter)
        txFreeAt = now - byteTime;

    while (canWrite (now))
    {
        auto& piece = outgoing.front();
        const auto over = paced ? static_cast<size_t> ((now - txFreeAt) / byteTime) : piece.bytes.size();
        const auto sent = ::write (fd, piece.bytes.data(), std::min (over, piece.bytes.size()));

        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            return true; // the other side is not reading: try again on POLLOUT

        if (sent <= 0)
            return false;

        if (paced)
            txFreeAt += byteTime * sent;

        piece.bytes.erase (0, static_cast<size_t> (sent));

        if (piece.bytes.empty())
            outgoing.pop_front();

        if (outgoing.empty() || outgoing.front().due > now)
            txBusy = false;
    }

    return true;
}
