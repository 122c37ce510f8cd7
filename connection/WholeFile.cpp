#include "connection/WholeFile.h"
#include "connection/FileLock.h"
#include "connection/SystemError.h"
#include "connection/TextDecoder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tulo
{

namespace
{
/** Writers that finish while this one waits each leave it a renamed file to start again on. */
constexpr int maxAttempts = 100;

class Descriptor
{
public:
    explicit Descriptor (int f) : fd (f) {}
    ~Descriptor() { reset (-1); }

    void reset (int f)
    {
        if (fd >= 0)
            ::close (fd);

        fd = f;
    }

    int fd;

    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

/** Opens a regular file to read it, never through a link at its path: -1 for anything else.
    Its stat goes into info only when it opens.
*/
int openRegular (const char* path, struct stat& info)
{
    Descriptor fd (::open (path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};

    if (fd.fd < 0 || ::fstat (fd.fd, &opened) != 0 || ! S_ISREG (opened.st_mode))
        return -1;

    info = opened;
    return std::exchange (fd.fd, -1);
}

/** So that the rename, and not only the bytes, survives a power cut. */
void syncFolder (const juce::File& folder)
{
    const Descriptor fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (fd.fd >= 0)
        ::fsync (fd.fd);
}

juce::Result readFrom (int fd, const juce::File& file, size_t maxSize, juce::MemoryBlock& bytes)
{
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return SystemError::fail ("cannot read", file, errno);

    if (S_ISDIR (info.st_mode))
        return SystemError::fail ("cannot read", file, EISDIR);

    if (! S_ISREG (info.st_mode))
        return juce::Result::fail ("cannot read " + file.getFullPathName() + ": it is not a regular file");

    const auto tooLarge = juce::Result::fail ("cannot read " + file.getFullPathName() + ": it is larger than "
                                              + juce::String ((juce::uint64) maxSize) + " bytes");

    // Up to the end, one byte past the bound telling a file that is too long. The size that
    // stat gives is only where to start: sysfs says 4096 and /proc 0, whatever they hold, and
    // a file may grow meanwhile.
    bytes.setSize (juce::jmin ((size_t) juce::jmax ((off_t) 0, info.st_size), maxSize) + 1);
    size_t done = 0;

    for (;;)
    {
        if (done == bytes.getSize())
        {
            if (done > maxSize)
                return tooLarge;

            bytes.setSize (juce::jmin (maxSize + 1, done * 2));
        }

        const auto count = ::read (fd, static_cast<char*> (bytes.getData()) + done, bytes.getSize() - done);

        if (count > 0)
            done += (size_t) count;
        else if (count == 0)
            break;
        else if (errno != EINTR)
            return SystemError::fail ("cannot read", file, errno);
    }

    bytes.setSize (done);
    return juce::Result::ok();
}

bool holds (int fd, const juce::File& file, const void* data, size_t size)
{
    // An empty block has no data to compare, and memcmp must not be given none.
    juce::MemoryBlock bytes;
    return readFrom (fd, file, size, bytes).wasOk() && bytes.getSize() == size
        && (size == 0 || std::memcmp (bytes.getData(), data, size) == 0);
}

/** The name of a group, for the log: "29 (audio)", or the number alone. */
juce::String describeGroup (gid_t group)
{
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer (16384);
    auto text = juce::String ((juce::int64) group);

    if (::getgrgid_r (group, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->gr_name != nullptr)
        text << " (" << TextDecoder::decode (found->gr_name, ::strnlen (found->gr_name, 64)) << ")";

    return text;
}

/** Makes the copy its writer's alone and empties it (what a killed writer left in it is shown
    to nobody new), then gives it the owner and group of the file it replaces, when there is one:
    all before its first byte and before its mode is set, since a change of owner or group may
    clear the set-id bits. Only root may give it another owner, and does, so that a run as root
    leaves a user's file theirs. Where the writer may not give the group, the copy keeps the
    writer's own, which gets no permissions but the required ones, and the notice says why.
*/
juce::Result prepareCopy (int fd, const juce::File& copy, const juce::File& target, const std::optional<struct stat>& replaced, mode_t& mode,
                          mode_t required, juce::String* notice)
{
    struct stat info {};

    if (::fchmod (fd, S_IRUSR | S_IWUSR) != 0 || ::ftruncate (fd, 0) != 0 || ::fstat (fd, &info) != 0)
        return SystemError::fail ("cannot write", copy, errno);

    if (! replaced)
        return juce::Result::ok();

    if (::geteuid() == 0 && info.st_uid != replaced->st_uid && ::fchown (fd, replaced->st_uid, (gid_t) -1) != 0)
        return SystemError::fail ("cannot give the owner of " + target.getFullPathName() + " to", copy, errno);

    if (info.st_gid != replaced->st_gid && ::fchown (fd, (uid_t) -1, replaced->st_gid) != 0)
    {
        const auto error = errno;
        mode = (mode & ~(mode_t) S_IRWXG) | required;

        if (notice != nullptr)
            *notice = "the group " + describeGroup (replaced->st_gid) + " of " + target.getFullPathName() + " cannot be given to its new copy: "
                    + SystemError::describe (error)
                    + ((mode & S_IRWXG) != 0 ? "; the copy has the writer's own group" : "; the copy has no group permissions");
    }

    return juce::Result::ok();
}

/** A copy that a killed writer left goes, unless a writer is at it now. */
void removeLeftOver (const juce::File& temporary)
{
    FileLock turn (temporary, 0, FileLock::Opening::existingOnly);
    turn.removeWhenReleased();
}

bool isHex (const std::string& text)
{
    return ! text.empty() && text.find_first_not_of ("0123456789abcdef") == std::string::npos;
}
} // namespace

juce::Result WholeFile::replace (const juce::File& target, const void* data, size_t size, int permissions, int requiredPermissions,
                                juce::String* groupNotice)
{
    const auto* path = target.getFullPathName().toRawUTF8();
    const auto temporary = getTemporaryFile (target);
    const auto required = (mode_t) requiredPermissions;
    auto mode = (mode_t) permissions | required;
    std::optional<struct stat> replaced;
    struct stat existing {};

    // Never through a link: only a regular file at the path is the one replaced, and what
    // else stands there (a link, dangling or not) is replaced as it is, leaving what it leads
    // to, anywhere, unread and unchanged.
    if (::lstat (path, &existing) != 0)
    {
        if (errno != ENOENT)
            return SystemError::fail ("cannot replace", target, errno);
    }
    else if (S_ISREG (existing.st_mode))
    {
        // Read and changed on its descriptor, so never through a link put in its place since.
        Descriptor fd (openRegular (path, existing));
        const auto wanted = (existing.st_mode & 07777) | required;

        // The program's own file (the board tool) is of no use without these, whoever took
        // them away; changing them in place is atomic. One that its owner may not even read is
        // changed through a handle that refuses a link (fchmodat does that), then read.
        if (wanted != (existing.st_mode & 07777))
        {
            if ((fd.fd >= 0 ? ::fchmod (fd.fd, wanted) : ::fchmodat (AT_FDCWD, path, wanted, AT_SYMLINK_NOFOLLOW)) != 0)
                return SystemError::fail ("cannot change the permissions of", target, errno);

            if (fd.fd < 0)
                fd.reset (openRegular (path, existing));
        }

        // What is written at every start (the board tool, the definitions) mostly holds these
        // bytes already: nothing to write then, nor to sync.
        if (fd.fd >= 0 && holds (fd.fd, target, data, size))
        {
            removeLeftOver (temporary);
            return juce::Result::ok();
        }

        // Its owner's choice: a file made read-only is not replaced behind their back.
        if (::faccessat (AT_FDCWD, path, W_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return SystemError::fail ("cannot replace", target, errno);

        mode = wanted;
        replaced = existing;
    }

    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        // Its writer's alone until it has its owner and group: only then does it get its mode.
        const FileLock turn (temporary, FileLock::defaultWaitMs, FileLock::Opening::createIfMissing, S_IRUSR | S_IWUSR);

        if (! turn.isLocked())
            return turn.getResult();

        // The writer this one waited for renamed the file over the target: a new one is made.
        if (! turn.isStillNamed())
            continue;

        auto copyMode = mode;
        auto result = prepareCopy (turn.getDescriptor(), temporary, target, replaced, copyMode, required, groupNotice);

        if (result.wasOk())
            result = writeInto (turn.getDescriptor(), temporary, data, size, (int) copyMode);

        if (result.wasOk() && ::rename (temporary.getFullPathName().toRawUTF8(), path) != 0)
            result = SystemError::fail ("cannot rename " + temporary.getFileName() + " over", target, errno);

        if (result.failed())
        {
            ::unlink (temporary.getFullPathName().toRawUTF8());
            return result;
        }

        syncFolder (target.getParentDirectory());
        return result;
    }

    return juce::Result::fail ("cannot replace " + target.getFullPathName() + ": other writers kept replacing it");
}

juce::Result WholeFile::writeInto (int fd, const juce::File& file, const void* data, size_t size, int permissions)
{
    // The permissions before any byte goes in, so that a private file's bytes are never
    // readable by others here, and then what a killed writer left goes.
    if (::fchmod (fd, (mode_t) permissions) != 0 || ::ftruncate (fd, 0) != 0)
        return SystemError::fail ("cannot write", file, errno);

    const auto* bytes = static_cast<const char*> (data);

    for (size_t done = 0; done < size;)
    {
        const auto count = ::pwrite (fd, bytes + done, size - done, (off_t) done);

        if (count > 0)
            done += (size_t) count;
        else if (count == 0 || errno != EINTR)
            return SystemError::fail ("cannot write", file, count == 0 ? EIO : errno);
    }

    if (::fsync (fd) != 0)
        return SystemError::fail ("cannot write", file, errno);

    struct stat written {};

    if (::fstat (fd, &written) != 0)
        return SystemError::fail ("cannot write", file, errno);

    if ((size_t) written.st_size != size)
        return juce::Result::fail ("cannot write " + file.getFullPathName() + ": it holds " + juce::String ((juce::int64) written.st_size)
                                   + " of " + juce::String ((juce::uint64) size) + " bytes");

    return juce::Result::ok();
}

juce::Result WholeFile::read (const juce::File& file, size_t maxSize, juce::MemoryBlock& bytes, Links links)
{
    // Not blocking, so that a pipe in the file's place cannot hang the open.
    const auto* path = file.getFullPathName().toRawUTF8();
    const Descriptor fd (::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0)));

    if (fd.fd < 0)
    {
        const auto error = errno;
        struct stat info {};

        if (error == ELOOP && links == Links::refuse && ::lstat (path, &info) == 0 && S_ISLNK (info.st_mode))
            return juce::Result::fail ("cannot read " + file.getFullPathName() + ": it is a symbolic link, which is not followed");

        return SystemError::fail ("cannot read", file, error);
    }

    return readFrom (fd.fd, file, maxSize, bytes);
}

juce::File WholeFile::getTemporaryFile (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + ".new");
}

void WholeFile::removeOldTemporaries (const juce::File& target)
{
    const auto prefix = ("." + target.getFileNameWithoutExtension() + "_temp").toStdString();
    const auto extension = target.getFileExtension().toStdString();
    const auto folder = target.getParentDirectory();
    const std::unique_ptr<DIR, int (*) (DIR*)> directory (::opendir (folder.getFullPathName().toRawUTF8()), ::closedir);

    if (directory == nullptr)
        return;

    while (const auto* entry = ::readdir (directory.get()))
    {
        const std::string name (entry->d_name);

        if (name.size() <= prefix.size() + extension.size() || name.compare (0, prefix.size(), prefix) != 0
            || name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
            continue;

        // "<hex>", or "<hex>_temp<hex>…" for a copy of a copy.
        auto rest = name.substr (prefix.size(), name.size() - prefix.size() - extension.size());
        bool matches = true;

        for (size_t part = rest.find ("_temp"); part != std::string::npos; part = rest.find ("_temp"))
        {
            matches = matches && isHex (rest.substr (0, part));
            rest.erase (0, part + 5);
        }

        if (matches && isHex (rest))
            ::unlinkat (::dirfd (directory.get()), name.c_str(), 0);
    }
}

} // namespace tulo
