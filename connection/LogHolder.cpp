#include "connection/LogHolder.h"

namespace tulo
{

LogHolder::LogHolder()
    : logger (juce::FileLogger::createDateStampedLogger ("Tulo", "TuloRezidevLog_", ".log", "Tulo Vovuzuv Manager"))
{
}

LogHolder::~LogHolder() = default;

juce::File getDataFolder()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    if ((juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0)
    {
        const auto folder = appData.getChildFile ("Application Support/Tulo");

        if (! folder.exists())
            folder.createDirectory();

        return folder;
    }

    return appData.getChildFile ("Tulo");
}

} // namespace tulo
