#pragma once

#include "ui/HelpPage.h"

namespace tulo
{

/** The help for a card's options page: the two switches. */
class ModuleOptionsHelp : public HelpPage
{
public:
    ModuleOptionsHelp();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleOptionsHelp)
};

} // namespace tulo
