#include "connection/WholeFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

bool WholeFile::replace (const juce::File& target, const void* data, size_t size, int permissions)
{
    // Beside the target, so that the rename stays within one file system.
    auto temporary = (target.getFullPathName() + ".XXXXXX").toStdString();
    const int fd = ::mkostemp (temporary.data(), O_CLOEXEC);

    if (fd < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    bool written = true;

    for (size_t done = 0; written && done < size;)
    {
        const auto count = ::write (fd, bytes + done, size - done);

        if (count > 0)
            done += (size_t) count;
        else if (count == 0 || errno != EINTR)
            written = false;
    }

    written = written && ::fchmod (fd, (mode_t) permissions) == 0 && ::fsync (fd) == 0;
    written = ::close (fd) == 0 && written;
    written = written && ::rename (temporary.c_str(), target.getFullPathName().toRawUTF8()) == 0;

    if (! written)
        ::unlink (temporary.c_str());

    return written;
}

} // namespace tulo
