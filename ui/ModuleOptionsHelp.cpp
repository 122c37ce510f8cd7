/*
 * Supplies the options page's help as fixed captions and points handed to HelpPage; the class has
 * no behaviour of its own.
 */
#include "ui/ModuleOptionsHelp.h"

namespace tulo
{

// Two captions, the SD text on the left and the trigger text on the right, followed by two points.
ModuleOptionsHelp::ModuleOptionsHelp()
    : HelpPage ({ { "Controls the boot time check for the SD card.\n\n"
                    "If the box is checked, the module will always load from the SD card during boot.\n\n"
                    "If the box is empty then the SD card will only be used if the button is held during boot.", { 10, 110, 320, 150 } },
                  { "Controls the sound trigger behaviour of the front panel button.\n\n"
                    "You can turn the trigger off so the button is only for bank switching.", { 580, 125, 320, 50 } } },
                { { 327, 146 }, { 550, 173 } })
{
}

} // namespace tulo
