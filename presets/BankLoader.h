#pragma once

#include "connection/HardwareModule.h"
#include "rx/Observable.h"

#include <utility>

namespace tulo
{

/** Placeholder until the paced bank loader lands: completes at once without sending. */
class BankLoader
{
public:
    explicit BankLoader (juce::File dataDirectory);

    rx::observable<std::pair<int, int>> load (const juce::String& folderPath, HardwareModule& module);

private:
    juce::File dataDirectory;
};

} // namespace tulo
