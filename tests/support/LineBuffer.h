#pragma once

#include <functional>
#include <optional>
#include <string>

// Received bytes cut into lines at LF, for readers that wait with a bound.
class LineBuffer
{
public:
    void append (const char* bytes, size_t size) { pending.append (bytes, size); }

    // The next line without its LF. fill (milliseconds left) waits for more bytes and returns
    // false when none can come; then, or when the time is up, there is no line.
    std::optional<std::string> readLine (int timeoutMs, const std::function<bool (int)>& fill);

private:
    std::string pending;
};
