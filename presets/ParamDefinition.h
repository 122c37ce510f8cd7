#pragma once

#include <string>

namespace tulo
{

/** One parameter of one parameter version: its position in the version's value list,
    its name (compared byte for byte) and the value it takes when a preset lacks it.
*/
struct ParamDefinition
{
    int index = 0;
    std::string name;
    float defaultValue = 0.0f;
};

} // namespace tulo
