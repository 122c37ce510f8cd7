#pragma once

#include "ui/HelpPage.h"

namespace tulo
{

/** The help for a card's firmware page: type, version and upload. */
class ModuleFirmwareHelp : public HelpPage
{
public:
    ModuleFirmwareHelp();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleFirmwareHelp)
};

} // namespace tulo
