/*
 * Supplies the firmware page's help as fixed data handed to HelpPage; the class has no behaviour
 * of its own.
 */
#include "ui/ModuleFirmwareHelp.h"

namespace tulo
{

// Four captions with their boxes, the three right-hand ones stepping down 39 pixels each, followed
// by three points.
ModuleFirmwareHelp::ModuleFirmwareHelp()
    : HelpPage ({ { "You can change your Tulo Raza Modules to any of the available drum types and any available firmware version\n\n"
                    "Now you can choose if you want to have 4 Bass Raza modules or 2 Snares and 2 Hi Hats", { 10, 140, 320, 150 } },
                  { "Choose the drum type: BD, SN, HH or CP", { 580, 135, 320, 50 } },
                  { "Choose which version of the firmware", { 580, 174, 320, 50 } },
                  { "Upload the selected firmware", { 580, 213, 320, 50 } } },
                { { 550, 146 }, { 550, 183 }, { 550, 222 } })
{
}

} // namespace tulo
