#pragma once

#include <cstdint>
#include <vector>

namespace tulo::bench
{

/** Whether the benchmarks run in their short form, as the test suite runs them (the
    environment variable TULO_BENCH_SHORT is set and not "0"): each once, with the least work
    that shows it still runs and reports no error. Its figures mean nothing.
*/
bool isShortRun();

/** A fixed count of iterations, or of rounds of work within one: the count, or 1 in the
    short form.
*/
int countOf (int count);

/** The values a benchmark runs with, one run each: all of them, or the first in the short
    form.
*/
std::vector<std::int64_t> valuesOf (std::vector<std::int64_t> values);

} // namespace tulo::bench
