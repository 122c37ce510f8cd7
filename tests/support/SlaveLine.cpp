/*
 * Opens a pseudo-terminal slave in raw mode and turns what arrives into lines. fill pulls the
 * waiting bytes both into the LineBuffer and into the raw record. readLine, readUntil and
 * waitForHangUp all drive fill within their own bounds.
 */
#include "SlaveLine.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SlaveLine::SlaveLine (const std::string& path)
{
    fd = ::open (path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios mode {};

    if (fd >= 0 && tcgetattr (fd, &mode) == 0)
    {
        // Raw mode turns off echo and line editing, so written bytes go out unchanged and nothing
        // written comes back as input.
        cfmakeraw (&mode);
        cfsetspeed (&mode, B19200);
        tcsetattr (fd, TCSANOW, &mode); // not TCSAFLUSH: what the module sent first stays
    }
}

SlaveLine::~SlaveLine()
{
    if (fd >= 0)
        ::close (fd);
}

bool SlaveLine::write (const std::string& line)
{
    const auto bytes = line + "\n";
    return fd >= 0 && ::write (fd, bytes.data(), bytes.size()) == static_cast<ssize_t> (bytes.size());
}

bool SlaveLine::fill (int timeoutMs)
{
    if (fd < 0 || hungUp)
        return false;

    pollfd p { fd, POLLIN, 0 };

    if (poll (&p, 1, timeoutMs) <= 0)
        return false;

    char chunk[4096];
    const auto got = ::read (fd, chunk, sizeof (chunk));

    if (got <= 0)
    {
        // A zero-byte read, EIO or POLLHUP/POLLERR marks the line hung up for good, and fill then
        // returns false at once. A poll time-out leaves the flag alone.
        hungUp = (p.revents & (POLLHUP | POLLERR)) != 0 || got == 0 || errno == EIO;
        return false;
    }

    incoming.append (chunk, static_cast<size_t> (got));
    raw.append (chunk, static_cast<size_t> (got));
    return true;
}

std::optional<std::string> SlaveLine::readLine (int timeoutMs)
{
    return incoming.readLine (timeoutMs, [this] (int left) { return fill (left); });
}

std::vector<std::string> SlaveLine::readUntil (const std::string& prefix, int timeoutMs)
{
    std::vector<std::string> lines;

    while (auto line = readLine (timeoutMs))
    {
        lines.push_back (*line);

        // Each line gets the full timeoutMs, so the call as a whole can take longer. If the prefix
        // never comes, the lines read before the first failing readLine are returned.
        if (line->rfind (prefix, 0) == 0)
            break;
    }

    return lines;
}

bool SlaveLine::waitForHangUp (int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // Bytes read while waiting stay in incoming, so readLine can still return them after the
    // hang-up.
    while (! hungUp && std::chrono::steady_clock::now() < end)
        fill (50);

    return hungUp;
}
