/*
 * Hands what the program makes under HOME to HOME's owner when root runs with another user's HOME.
 * of() decides whether there is such an owner; give() changes the owner of a descriptor the
 * process already holds; createFolder() builds missing folders from the top down and gives each
 * new one through a handle that does not follow links.
 */
#include "connection/HomeOwner.h"
#include "connection/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

std::optional<HomeOwner::Owner> HomeOwner::of (const juce::File& path)
{
    // Only root may give a file to another user, so any other run has no owner to name.
    if (::geteuid() != 0)
        return std::nullopt;

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    struct stat info {};

    // HOME owned by root means root is running with its own HOME, so nothing is handed over.
    if (! path.isAChildOf (home) || ::stat (home.getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid == 0)
        return std::nullopt;

    return Owner { info.st_uid, info.st_gid };
}

juce::Result HomeOwner::give (int fd, const juce::File& path)
{
    const auto owner = of (path);
    struct stat info {};

    // Only what this process owns: a file of anybody else's stays theirs.
    if (! owner || ::fstat (fd, &info) != 0 || info.st_uid != ::geteuid())
        return juce::Result::ok();

    if (::fchown (fd, owner->user, owner->group) != 0)
        return SystemError::fail ("cannot hand to HOME's owner", path, errno);

    return juce::Result::ok();
}

juce::Result HomeOwner::createFolder (const juce::File& folder, int permissions)
{
    if (folder.isDirectory())
        return juce::Result::ok();

    // A root folder is its own parent, which ends the recursion.
    if (const auto parent = folder.getParentDirectory(); parent != folder)
        if (const auto made = createFolder (parent); made.failed())
            return made;

    const auto* path = folder.getFullPathName().toRawUTF8();

    // EEXIST on a directory means another process made it after the isDirectory test, which still
    // counts as made.
    if (::mkdir (path, (mode_t) permissions) != 0)
        return errno == EEXIST && folder.isDirectory() ? juce::Result::ok() : SystemError::fail ("cannot make the folder", folder, errno);

    if (! of (folder))
        return juce::Result::ok();

    // Given through a handle on the folder just made, never through a link put in its place.
    const auto fd = ::open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
        return SystemError::fail ("cannot hand to HOME's owner", folder, errno);

    const auto given = give (fd, folder);
    ::close (fd);
    return given;
}

} // namespace tulo
