/*
 * Reads TULO_BENCH_SHORT on every call and uses it to cut iteration counts and value lists down to
 * one.
 */
#include "ShortRun.h"

#include <cstdlib>
#include <cstring>

namespace tulo::bench
{

bool isShortRun()
{
    const auto* value = std::getenv ("TULO_BENCH_SHORT");
    // An unset variable, an empty one and "0" all mean the full run.
    return value != nullptr && *value != '\0' && std::strcmp (value, "0") != 0;
}

int countOf (int count)
{
    return isShortRun() ? 1 : count;
}

std::vector<std::int64_t> valuesOf (std::vector<std::int64_t> values)
{
    if (isShortRun() && ! values.empty())
        values.resize (1);

    return values;
}

} // namespace tulo::bench
