#include "connection/LogHolder.h"
#include "connection/HomeOwner.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tulo
{

namespace
{
/** Makes the run's log file under the first free name, the time stamp and then "(2)", "(3)" and
    so on. Each name is created exclusively, so two programs started in the same second never
    share a file. When the folder takes no file the name is returned all the same: the messages
    are then lost, as every failed log write is.
*/
juce::File createLogFile (const juce::File& folder, const juce::String& root, const juce::String& suffix)
{
    HomeOwner::createFolder (folder);
    const auto stamp = root + juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");

    for (int number = 1, foldersMade = 0;;)
    {
        const auto file = folder.getChildFile (number == 1 ? stamp + suffix
                                                           : stamp + "(" + juce::String (number) + ")" + suffix);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            HomeOwner::give (fd, file);
            ::close (fd);
            return file;
        }

        if (errno == EEXIST)
            ++number;
        else if (errno == ENOENT && ++foldersMade < 3)
            HomeOwner::createFolder (folder); // another program making the same folders may have failed ours
        else
            return file;
    }
}
} // namespace

LogHolder::LogHolder()
    : logger (std::make_unique<LineLogger> (createLogFile (juce::FileLogger::getSystemLogFileFolder().getChildFile ("Tulo"),
                                                           "TuloRezidevLog_", ".log"),
                                            "Tulo Vovuzuv Manager"))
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
