/*
 * Returns a pending line first, even once the time is up. The deadline is fixed once, so every
 * call to fill gets only the time that remains.
 */
#include "LineBuffer.h"

#include <chrono>

std::optional<std::string> LineBuffer::readLine (int timeoutMs, const std::function<bool (int)>& fill)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto lf = pending.find ('\n');

        if (lf != std::string::npos)
        {
            auto line = pending.substr (0, lf);
            pending.erase (0, lf + 1);
            return line;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();

        if (left <= 0 || ! fill (static_cast<int> (left)))
            return std::nullopt;
    }
}
