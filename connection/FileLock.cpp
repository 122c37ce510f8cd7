#include "connection/FileLock.h"
#include "connection/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

namespace
{
int openFlags (FileLock::Opening opening)
{
    switch (opening)
    {
        case FileLock::Opening::createIfMissing: return O_CREAT;
        case FileLock::Opening::newOnly:         return O_CREAT | O_EXCL;
        case FileLock::Opening::existingOnly:    break;
    }

    return 0;
}
} // namespace

FileLock::FileLock (const juce::File& fileToLock, int waitMs, Opening opening, int permissions)
    : file (fileToLock),
      fd (::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | openFlags (opening), (mode_t) permissions))
{
    if (fd < 0)
    {
        result = SystemError::fail ("cannot open", file, errno);
        return;
    }

    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitMs);;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return;

        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            result = SystemError::fail ("cannot lock", file, errno);
            return;
        }

        if (errno == EWOULDBLOCK && (waitMs <= 0 || juce::Time::getMillisecondCounter() > until))
        {
            heldElsewhere = true;
            result = juce::Result::fail (waitMs <= 0 ? "another program holds " + file.getFullPathName()
                                                     : "another program held " + file.getFullPathName() + " for more than "
                                                           + juce::String (waitMs / 1000.0, 1) + " s");
            return;
        }

        juce::Thread::sleep (2);
    }
}

bool FileLock::isStillNamed() const
{
    // What the path itself names: a link there is not the locked file, wherever it leads.
    struct stat open {}, named {};
    return fd >= 0 && ::fstat (fd, &open) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

FileLock::~FileLock()
{
    // Only while it is held, and only the file it locked: no other holder can have removed
    // it meanwhile, nor put another in its place.
    if (removeFile && isLocked() && isStillNamed())
        ::unlink (file.getFullPathName().toRawUTF8());

    if (fd >= 0)
        ::close (fd); // gives the lock up
}

} // namespace tulo
