#include "connection/FileLock.h"
#include "connection/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

FileLock::FileLock (const juce::File& fileToLock, int waitMs, IfMissing ifMissing, int permissions)
    : file (fileToLock),
      fd (::open (file.getFullPathName().toRawUTF8(),
                  O_RDWR | O_CLOEXEC | O_NOFOLLOW | (ifMissing == IfMissing::create ? O_CREAT : 0), (mode_t) permissions))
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
            heldElsewhere = true;
            result = juce::Result::fail ("another program held " + file.getFullPathName() + " for more than "
                                         + juce::String (waitMs / 1000.0, 1) + " s");
            return;
        }

        juce::Thread::sleep (2);
    }
}

bool FileLock::isStillNamed() const
{
    struct stat open {}, named {};
    return fd >= 0 && ::fstat (fd, &open) == 0 && ::stat (file.getFullPathName().toRawUTF8(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd); // gives the lock up
}

} // namespace tulo
