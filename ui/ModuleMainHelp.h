#pragma once

#include "ui/HelpPage.h"

namespace tulo
{

/** The help for a card's main page: locate, upgrade and bank loading. */
class ModuleMainHelp : public HelpPage
{
public:
    ModuleMainHelp();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleMainHelp)
};

} // namespace tulo
