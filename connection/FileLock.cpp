#include "connection/FileLock.h"
#include "connection/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tulo
{

FileLock::FileLock (const juce::File& file, int waitMs, IfMissing ifMissing)
    : fd (::open (file.getFullPathName().toRawUTF8(),
                  O_RDWR | O_CLOEXEC | O_NOFOLLOW | (ifMissing == IfMissing::create ? O_CREAT : 0), 0644))
{
    if (fd < 0)
    {
        result = SystemError::fail ("cannot open", file, errno);
        return;
    }

    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) waitMs;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return;

        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            result = SystemError::fail ("cannot lock", file, errno);
            return;
        }

        if (juce::Time::getMillisecondCounter() > until)
        {
            result = juce::Result::fail ("another program held " + file.getFullPathName() + " for more than "
                                         + juce::String (waitMs / 1000.0, 1) + " s");
            return;
        }

        juce::Thread::sleep (2);
    }
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd); // gives the lock up
}

} // namespace tulo
