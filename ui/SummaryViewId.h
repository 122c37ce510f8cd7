#pragma once

namespace tulo
{

/** The page a module card shows; the help view shows the matching help page. */
enum class SummaryViewId : int
{
    main = 0,
    options = 1,
    firmware = 2
};

} // namespace tulo
