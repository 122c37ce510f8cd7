#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace tulo
{

/** Whose the program's files under HOME are when root runs it with another user's HOME (sudo
    -E, or a sudo that keeps HOME): that user's, or their next run could neither write its log
    nor read its boards nor renew its board tool. What the program makes anywhere under such a
    HOME, folders on the way included, gets the owner and group of HOME itself; HOME, and what
    lies outside it, are left alone. In every other run it does nothing.
*/
class HomeOwner
{
public:
    struct Owner
    {
        uid_t user;
        gid_t group;
    };

    /** The owner and group that what the program makes at the path must have where they are
        not the process's own: HOME's, when the process runs as root, the path lies under HOME
        and HOME belongs to another user.
    */
    static std::optional<Owner> of (const juce::File& path);

    /** Gives the file or folder open on fd, made by this process at the path, to HOME's owner
        where of() names one; fails, saying why, only where that cannot be done.
    */
    static juce::Result give (int fd, const juce::File& path);

    /** Makes the folder and every missing folder above it, each given to HOME's owner where
        of() names one; the last gets these permissions (less the umask).
    */
    static juce::Result createFolder (const juce::File& folder, int permissions = 0777);
};

} // namespace tulo
