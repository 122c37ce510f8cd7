#pragma once

#include "connection/BoardDevice.h"

#include <vector>

namespace tulo
{

/** The result of one board listing. */
struct DeviceListResult
{
    bool finished = false;               // the tool ran to its end and its output could be used
    std::vector<BoardDevice> devices;    // in the order of the tool's list
};

} // namespace tulo
