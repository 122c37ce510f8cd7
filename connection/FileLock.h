#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** An exclusive advisory lock (flock) on a file, held while this object lives: other
    processes, and other holders in this one, wait for it. The wait is bounded, so that nothing
    waits for ever on a holder that hangs; a holder that dies gives the lock up with its files.

    A file that is to exist only while it is held (removeWhenReleased) lets a later holder tell
    one that a holder left when it died: it is there but nobody holds it.
*/
class FileLock
{
public:
    static constexpr int defaultWaitMs = 5000;

    enum class Opening
    {
        createIfMissing,
        existingOnly,
        newOnly,

        /** In a folder that every user writes (sticky, as /run/lock): a file that is there is
            opened without O_CREAT, which such a folder refuses for a file of another user where
            fs.protected_regular is set, and for reading only where it may not be written
            (another user's), else for writing too, which a lock on a network file system needs;
            a missing one is made exclusively, with exactly the permissions given, so that other
            users can open it to test the lock. What is not a regular file (a FIFO that another
            user put there) is refused.
        */
        sharedWithOtherUsers
    };

    /** Opens the file (a symbolic link is refused) and waits for the lock, at most waitMs (0:
        it is taken at once or not at all). A file it creates gets these permissions (less the
        umask, but for a file shared with other users), and under the HOME of another user that
        root runs with, that user as its owner (HomeOwner).
    */
    explicit FileLock (const juce::File& file, int waitMs = defaultWaitMs, Opening opening = Opening::createIfMissing,
                       int permissions = 0644);

    /** Removes the file first if asked to, then gives the lock up. */
    ~FileLock();

    bool isLocked() const { return result.wasOk(); }

    /** Why the lock is not held: "cannot open <path>: Permission denied (EACCES)". */
    const juce::Result& getResult() const { return result; }

    /** Whether the lock was not taken only because another holder has it. */
    bool isHeldElsewhere() const { return heldElsewhere; }

    /** The open file, for a holder that writes it; -1 when it did not open. */
    int getDescriptor() const { return fd; }

    /** Whether the locked file is still the one that its path names: one that a holder
        before this one removed or renamed while this one waited is not.
    */
    bool isStillNamed() const;

    /** The file goes when the lock is given up, while it is still held, so that a holder that
        waited for it finds it no longer named (isStillNamed) and opens it anew.
    */
    void removeWhenReleased() { removeFile = true; }

    const juce::File& getFile() const { return file; }

private:
    juce::File file;
    int fd = -1;
    bool heldElsewhere = false;
    bool removeFile = false;
    juce::Result result { juce::Result::ok() };

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};

} // namespace tulo
