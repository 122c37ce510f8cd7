#include "connection/FileLock.h"
#include "connection/HomeOwner.h"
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
        case FileLock::Opening::createIfMissing:      return O_RDWR | O_CREAT;
        case FileLock::Opening::newOnly:              return O_RDWR | O_CREAT | O_EXCL;
        case FileLock::Opening::sharedWithOtherUsers: return O_RDWR | O_NOCTTY | O_NONBLOCK; // a FIFO must not block the open
        case FileLock::Opening::existingOnly:         break;
    }

    return O_RDWR;
}

/** Opens a file that other users may have made; -1 with errno set. For writing where it may
    be (a lock on a network file system needs that), for reading only where it may not: another
    user's file, or one in a folder mounted read-only.
*/
int openShared (const char* path, int permissions)
{
    const auto flags = O_CLOEXEC | O_NOFOLLOW | openFlags (FileLock::Opening::sharedWithOtherUsers);

    // Other programs make and remove the file between the two opens.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        auto existing = ::open (path, flags);

        if (existing < 0 && (errno == EACCES || errno == EROFS))
            existing = ::open (path, (flags & ~O_ACCMODE) | O_RDONLY);

        if (existing >= 0 || errno != ENOENT)
            return existing;

        const auto made = ::open (path, flags | O_CREAT | O_EXCL, (mode_t) permissions);

        if (made >= 0)
        {
            if (::fchmod (made, (mode_t) permissions) == 0)
                return made;

            const auto error = errno;
            ::unlink (path);
            ::close (made);
            errno = error;
            return -1;
        }

        if (errno != EEXIST)
            return -1;
    }

    return -1;
}

int openFile (const juce::File& file, FileLock::Opening opening, int permissions)
{
    const auto* path = file.getFullPathName().toRawUTF8();

    if (opening == FileLock::Opening::sharedWithOtherUsers)
        return openShared (path, permissions);

    return ::open (path, O_CLOEXEC | O_NOFOLLOW | openFlags (opening), (mode_t) permissions);
}

bool isRegularFile (int fd)
{
    struct stat info {};
    return ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

FileLock::FileLock (const juce::File& fileToLock, int waitMs, Opening opening, int permissions)
    : file (fileToLock),
      fd (openFile (file, opening, permissions))
{
    if (fd < 0)
    {
        result = SystemError::fail ("cannot open", file, errno);
        return;
    }

    // What root makes under a user's HOME stays usable by that user's own runs.
    if (const auto given = HomeOwner::give (fd, file); given.failed())
    {
        ::close (fd);
        fd = -1;
        result = given;
        return;
    }

    if (opening == Opening::sharedWithOtherUsers && ! isRegularFile (fd))
    {
        ::close (fd);
        fd = -1;
        result = juce::Result::fail ("cannot lock " + file.getFullPathName() + ": not a regular file");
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
