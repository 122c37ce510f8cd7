#pragma once

#include "connection/LineLogger.h"

#include <juce_core/juce_core.h>

namespace tulo
{

/** Owns the run's one date-stamped log file. Shared through juce::SharedResourcePointer:
    the first holder creates the file, the last one lets it go.

    A line starts with the writing class and two colons ("HardwareModule::connect ...");
    it carries no time stamp and no level. Each message is one line: the logger escapes what
    would end or start one.
*/
class LogHolder
{
public:
    LogHolder();
    ~LogHolder();

    std::unique_ptr<LineLogger> logger;

    JUCE_DECLARE_NON_COPYABLE (LogHolder)
};

/** The program's data folder: the board tool and the unpacked definitions live here.
    Elsewhere than macOS it is neither created nor tested; the log file's creation makes
    it on the systems where the two share a folder.
*/
juce::File getDataFolder();

} // namespace tulo
