#pragma once

#include "connection/HardwareModule.h"

#include <utility>

namespace tulo
{

/** One change of the module list: true when the module has just been appended and stays,
    false when it has just been taken out and is destroyed as soon as the publish returns.
    Use the reference during the call only.
*/
using ModuleListEvent = std::pair<bool, HardwareModule&>;

} // namespace tulo
