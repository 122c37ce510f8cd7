#pragma once

#include "LineBuffer.h"

#include <optional>
#include <string>
#include <vector>

// The application's end of a simulated board: the pseudo-terminal slave, raw, read with bounds.
class SlaveLine
{
public:
    explicit SlaveLine (const std::string& path);
    ~SlaveLine();

    SlaveLine (const SlaveLine&) = delete;
    SlaveLine& operator= (const SlaveLine&) = delete;

    bool isOpen() const { return fd >= 0; }
    bool write (const std::string& line); // LF appended

    // The next line without its LF; nothing when none completes within the bound or the line drops.
    std::optional<std::string> readLine (int timeoutMs = 5000);

    // Lines up to and including the first that starts with prefix (bounded).
    std::vector<std::string> readUntil (const std::string& prefix, int timeoutMs = 5000);

    // True once the other side has hung up; waits at most timeoutMs for that.
    bool waitForHangUp (int timeoutMs = 5000);

    // Every byte read so far, LFs included.
    const std::string& getRaw() const { return raw; }

private:
    bool fill (int timeoutMs);

    int fd = -1;
    bool hungUp = false;
    LineBuffer incoming;
    std::string raw;
};
