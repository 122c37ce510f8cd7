/*
 * Moves bytes over a pseudo-terminal master for a poll loop. The caller sets up poll from
 * wantedEvents and nextWake, then calls pump. pump reads what may be read into lines and writes
 * the queued pieces whose due time has come. With a baud rate, each byte read or written moves
 * rxFreeAt or txFreeAt one byte time ahead, so each pump passes at most one byte per direction.
 * Between bytes, poll sleeps until nextWake.
 */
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
    // Resetting both times keeps a new line from being held back by pacing left over from the last
    // one.
    rxFreeAt = txFreeAt = Clock::time_point {};
}

void PacedLine::detach()
{
    fd = -1;
    // Unsent output and a half-received line are dropped, so nothing from the old connection
    // reaches the next.
    outgoing.clear();
    partial.clear();
}

void PacedLine::send (std::string bytes, Clock::time_point due)
{
    if (fd >= 0 && ! bytes.empty())
        outgoing.push_back ({ std::move (bytes), due });
}

bool PacedLine::canRead (Clock::time_point now) const
{
    return rxFreeAt <= now;
}

bool PacedLine::canWrite (Clock::time_point now) const
{
    return ! outgoing.empty() && outgoing.front().due <= now && txFreeAt <= now;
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
        wake = std::min (wake, std::max (outgoing.front().due, txFreeAt));

    return wake;
}

bool PacedLine::pump (Clock::time_point now, std::vector<std::string>& lines)
{
    // A detached line has nothing to do and reports no failure. transmit runs only if receive
    // succeeded.
    return fd < 0 || (receive (now, lines) && transmit (now));
}

bool PacedLine::receive (Clock::time_point now, std::vector<std::string>& lines)
{
    char buffer[4096];

    while (canRead (now))
    {
        // Paced, one byte per byte time: the writer on the other side feels the slow line.
        const size_t wanted = byteTime.count() > 0 ? 1 : sizeof (buffer);
        const auto got = ::read (fd, buffer, wanted);

        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return true;

        // End of file, or any error other than EAGAIN and EINTR, counts as a failed line.
        if (got <= 0)
            return false;

        if (byteTime.count() > 0)
            rxFreeAt = std::max (rxFreeAt, now) + byteTime;

        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] != '\n')
                partial += buffer[i];

            // A line is also cut at longestLine without an LF: 5000 bytes with no LF give one
            // 4096-byte line, and the rest starts the next.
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
    while (canWrite (now))
    {
        auto& piece = outgoing.front();
        const size_t wanted = byteTime.count() > 0 ? 1 : piece.bytes.size();
        const auto sent = ::write (fd, piece.bytes.data(), wanted);

        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            return true; // the other side is not reading: try again on POLLOUT

        if (sent <= 0)
            return false;

        if (byteTime.count() > 0)
            txFreeAt = std::max (txFreeAt, now) + byteTime;

        // Only the bytes write accepted are erased, so a short write carries on with the rest of
        // the piece next time.
        piece.bytes.erase (0, static_cast<size_t> (sent));

        if (piece.bytes.empty())
            outgoing.pop_front();
    }

    return true;
}
