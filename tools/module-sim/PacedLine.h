#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

// Bytes to and from the master side of the line: a queue of outgoing pieces, each sent no
// earlier than its due time and in order, received bytes cut into lines at LF, both
// directions optionally paced at a line rate (10 bits per byte).
class PacedLine
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PacedLine (int baud);

    void attach (int masterFd);
    void detach();

    void send (std::string bytes, Clock::time_point due);
    bool hasPendingOutput() const { return ! outgoing.empty(); }

    // The poll events wanted now, and the time by which poll should wake up anyway.
    short wantedEvents (Clock::time_point now) const;
    Clock::time_point nextWake (Clock::time_point now) const;

    // Reads and writes what is allowed now. Complete lines are appended to lines (without
    // LF or a trailing CR). Returns false when the line failed.
    bool pump (Clock::time_point now, std::vector<std::string>& lines);

    static constexpr size_t longestLine = 4096;

private:
    struct Piece
    {
        std::string bytes;
        Clock::time_point due;
    };

    bool canRead (Clock::time_point now) const;
    bool canWrite (Clock::time_point now) const;
    bool receive (Clock::time_point now, std::vector<std::string>& lines);
    bool transmit (Clock::time_point now);

    int fd = -1;
    Clock::duration byteTime {};
    Clock::time_point rxFreeAt {}, txFreeAt {};
    std::deque<Piece> outgoing;
    std::string partial;
};
