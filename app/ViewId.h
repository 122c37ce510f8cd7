#pragma once

namespace tulo
{

/** The main view that the window shows. 2 and 3 are never used. */
enum class ViewId : int
{
    modules = 0,
    help = 1,
    noModules = 4,
    vcv = 5
};

} // namespace tulo
