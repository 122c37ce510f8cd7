#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** Reads a file whole, and replaces one only with a copy that was written whole.

    JUCE's own File replacement renames its temporary file over the target even when writing
    it failed, so on a full disk the target ends up empty or cut short. Here the new bytes go
    into a file beside the target, every write is checked and the file is synced to the disk
    before it is renamed over the target; on any failure the target is left as it was, nothing
    stays behind, and the result says why, with the path.
*/
class WholeFile
{
public:
    /** Makes the target hold exactly these bytes.

        A target that holds these bytes already is not written. An existing target keeps its
        permissions and its group, and one that may not be written (its owner made it
        read-only) is left as it is; a new one gets these permissions. Only a regular file at
        the path is the target: whatever else stands there, a symbolic link above all (dangling
        or not), is replaced by a new file, and nothing a link leads to is read or changed. The
        copy is written into getTemporaryFile, which writers of one target take turns on: one
        left by a writer that was killed is written over, or removed, by the next. The copy
        is its writer's alone until it has the target's group (and, written by root, the
        target's owner), and only then gets the target's permissions, all before a byte goes
        into it; where the writer may not give it that group (it is not a member), it gets no
        group permissions but the required ones, and groupNotice, when given, tells why (the
        write still succeeds). A new file under the HOME of another user that root runs with
        is that user's (HomeOwner).

        requiredPermissions are bits that the program's own file must have whatever it had
        (the board tool must run): an existing target gets those it lacks first, in place,
        also when it holds the bytes already.
    */
    static juce::Result replace (const juce::File& target, const void* data, size_t size, int permissions = 0644,
                                 int requiredPermissions = 0, juce::String* groupNotice = nullptr);

    /** The same with the text's UTF-8 bytes. */
    static juce::Result replaceText (const juce::File& target, const juce::String& text, int permissions = 0644)
    {
        return replace (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), permissions);
    }

    /** Makes the open file hold exactly these bytes, with these permissions from before the
        first byte: every write checked, the file synced and its size checked.
    */
    static juce::Result writeInto (int fd, const juce::File& file, const void* data, size_t size, int permissions);

    /** Whether a read goes through a symbolic link at the file's path: the system's files
        (sysfs, /proc) are often reached through one; the program's own never are.
    */
    enum class Links
    {
        follow,
        refuse
    };

    /** Reads every byte of the file, failing for one larger than maxSize, and for a link at
        its path when links are refused.
    */
    static juce::Result read (const juce::File& file, size_t maxSize, juce::MemoryBlock& bytes, Links links = Links::follow);

    /** The file beside the target that its new copy is written into: ".<name>.new". */
    static juce::File getTemporaryFile (const juce::File& target);

    /** Removes the copies of the target that JUCE's File replacement left beside it when the
        program was killed while writing them (".<name>_temp<hex><extension>"): each such
        kill left one more for good. Call it where no other writer of the target runs.
    */
    static void removeOldTemporaries (const juce::File& target);
};

} // namespace tulo
