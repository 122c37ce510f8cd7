/*
 * Supplies the main page's help as fixed captions and points handed to HelpPage; the class has no
 * behaviour of its own.
 */
#include "ui/ModuleMainHelp.h"

namespace tulo
{

// Three captions with boxes, two stacked on the left and the tall bank text on the right, followed
// by three points.
ModuleMainHelp::ModuleMainHelp()
    : HelpPage ({ { "Send a trigger to the module so you can identify it in your rack (v5 and above)", { 10, 128, 300, 50 } },
                  { "Upgrade your module to the latest firmware version\n"
                    "DO NOT disconnect or power down the module during upgrade", { 10, 188, 300, 100 } },
                  { "Choose a folder on your computer that contains patches for this module and upload them\n"
                    "If the SD card is present they will be saved onto the SD card\n"
                    "If there is no SD card the sounds will reset after a reboot", { 584, 117, 300, 150 } } },
                { { 327, 146 }, { 327, 223 }, { 550, 183 } })
{
}

} // namespace tulo
