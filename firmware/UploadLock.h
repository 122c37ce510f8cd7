#pragma once

#include "connection/BoardDevice.h"
#include "connection/FileLock.h"

#include <memory>
#include <vector>

namespace tulo
{

/** Tells every program on the machine that a board is being flashed, so that no two loaders
    ever write to one board: a second loader's first block erases the chip while the first one
    writes.

    It is an exclusive advisory lock on a file named by the board's serial and one named by its
    location (a board in its boot loader may show another serial than its firmware does), in
    the machine's folder for device locks, which every instance finds whoever runs it and
    whatever its HOME or session. It is taken at once or not at all, before anything is sent
    to the board, and held until the upload has ended; the kernel gives it up when its holder
    dies however it ends, and the holder removes the files it made when it lets go.

    Where the machine's folder cannot be used, a file goes into the user's own folder, which
    only the user's instances with the same environment see (getFallbackReason says why).
*/
class UploadLock
{
public:
    /** Names the machine's folder for device locks where it is not the usual one. */
    static constexpr const char* folderVariable = "TULO_LOCK_DIR";

    /** Tries to take the lock for the board. */
    explicit UploadLock (const BoardDevice& board);

    /** Lets go (the files it made go first). */
    ~UploadLock();

    /** Whether this program may flash the board now: no other holds it. */
    bool isHeld() const { return held; }

    /** Whether another program, or another upload of this one, is flashing the board. */
    bool isHeldElsewhere() const { return heldElsewhere; }

    /** Why the lock could not be taken when nobody else holds it (no folder can be written,
        say); empty otherwise.
    */
    juce::String getProblem() const { return problem; }

    /** Why the lock, or part of it, was looked for in the user's folder rather than the
        machine's; empty when the machine's folder served.
    */
    juce::String getFallbackReason() const { return fallbackReason; }

    /** Whether this lock is held with a file in the user's folder, and is the first one in
        this run to be kept there: where the machine's folder cannot serve, every upload falls
        back, and saying so once is enough. A lock refused, or not taken, is never the first.
    */
    bool isFirstKeptInUserFolder() const { return firstInUserFolder; }

    /** Where every program on the machine looks: the folder named by $TULO_LOCK_DIR where it
        is set, else /run/lock (also reached as /var/lock). An invalid name (not an absolute
        path) gives no folder.
    */
    static juce::File getMachineFolder();

    /** $XDG_RUNTIME_DIR/tulo-uploads, where the user's session has that folder; otherwise the
        folder "uploads" in the data folder.
    */
    static juce::File getUserFolder();

    /** The lock file's name for a serial or location ("serial", "1001"): the program's prefix
        and a hash of both, so that the name does not show other users which board it is.
    */
    static juce::String fileNameFor (const juce::String& kind, const juce::String& text);

private:
    enum class Outcome
    {
        taken,
        takenElsewhere,
        failed
    };

    std::vector<std::unique_ptr<FileLock>> locks;
    bool held = false;
    bool heldElsewhere = false;
    bool keptInUserFolder = false;
    bool firstInUserFolder = false;
    juce::String problem;
    juce::String fallbackReason;

    /** Locks one file in the machine's folder, else in the user's. */
    Outcome take (const juce::String& name);

    /** Locks the file; why tells why it failed. */
    Outcome take (const juce::File& file, juce::String& why);

    static juce::String whyUnusable (const juce::File& machineFolder);

    /** True the first time it is asked about the folder in this process. */
    static bool isFirstUseInThisRun (const juce::File& folder);

    JUCE_DECLARE_NON_COPYABLE (UploadLock)
};

} // namespace tulo
