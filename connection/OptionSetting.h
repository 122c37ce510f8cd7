#pragma once

namespace tulo
{

/** One option change: the index of one of the module's four stored options (0 to 3, as the
    options panel numbers them) and the value chosen for it.
*/
struct OptionSetting
{
    int option = 0;
    int value = 0;
};

} // namespace tulo
