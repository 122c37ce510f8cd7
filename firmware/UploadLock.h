#pragma once

#include "connection/BoardDevice.h"
#include "connection/FileLock.h"

#include <memory>
#include <vector>

namespace tulo
{

/** Tells every instance of the program that the user runs that a board is being flashed, so
    that no two loaders ever write to one board: a second loader's first block erases the chip
    while the first one writes.

    It is an exclusive advisory lock on a file named by the board's serial and one named by its
    location (a board in its boot loader may show another serial than its firmware does), in
    a folder that every instance shares, whatever HOME it was started with. It is taken at once
    or not at all, before anything is sent to the board, and held until the upload has ended;
    the kernel gives it up when its holder dies however it ends, and its files go when it is
    let go.
*/
class UploadLock
{
public:
    /** Tries to take the lock for the board. */
    explicit UploadLock (const BoardDevice& board);

    /** Lets go (the files go first). */
    ~UploadLock();

    /** Whether this program may flash the board now: no other holds it. */
    bool isHeld() const { return held; }

    /** Whether another program, or another upload of this one, is flashing the board. */
    bool isHeldElsewhere() const { return heldElsewhere; }

    /** Why the lock could not be taken when nobody else holds it (its folder cannot be
        written, say); empty otherwise.
    */
    juce::String getProblem() const { return problem; }

    /** $XDG_RUNTIME_DIR/tulo-uploads, where the user's session has that folder; otherwise the
        folder "uploads" in the data folder.
    */
    static juce::File getFolder();

    /** The lock file's name for a serial or location ("serial", "1001"): letters, digits, "-"
        and "_" stand as they are, every other byte as "%" and two hex digits, and a name too
        long for a file system as a hash.
    */
    static juce::String fileNameFor (const juce::String& kind, const juce::String& text);

private:
    std::vector<std::unique_ptr<FileLock>> locks;
    bool held = false;
    bool heldElsewhere = false;
    juce::String problem;

    /** Locks one file; false when it is held elsewhere or cannot be locked. */
    bool take (const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE (UploadLock)
};

} // namespace tulo
