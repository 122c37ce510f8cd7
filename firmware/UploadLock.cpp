/*
 * Locks a file per board identity: a hashed name for the serial, then the location, is locked in
 * the machine's folder or, where that cannot be used, in the user's own folder. take(name) picks
 * the folder and records why it fell back; take(file, why) opens and locks one file, retrying when
 * its name was replaced. Any refusal or failure drops the locks already taken, so the result is
 * all or nothing.
 */
#include "firmware/UploadLock.h"
#include "connection/HomeOwner.h"
#include "connection/LogHolder.h"
#include "connection/SystemError.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace tulo
{

UploadLock::UploadLock (const BoardDevice& board)
{
    // Serial first, then location; an empty one is skipped, and the loop stops at the first
    // outcome other than taken, so heldElsewhere reflects that last attempt.
    for (const auto& [kind, text] : { std::pair<const char*, juce::String> { "serial", board.serial }, { "location", board.location } })
    {
        if (text.isEmpty())
            continue;

        const auto outcome = take (fileNameFor (kind, text));
        heldElsewhere = outcome == Outcome::takenElsewhere;

        if (outcome != Outcome::taken)
            break;
    }

    // This is reached with no lock, no problem and no other holder only when both the serial and
    // the location were empty.
    if (locks.empty() && problem.isEmpty() && ! heldElsewhere)
        problem = "the board has neither a serial nor a location";

    held = problem.isEmpty() && ! heldElsewhere;

    // Dropping the serial's lock when the location's fails keeps the lock all or nothing.
    if (! held)
        locks.clear();

    firstInUserFolder = held && keptInUserFolder && isFirstUseInThisRun (getUserFolder());
}

bool UploadLock::isFirstUseInThisRun (const juce::File& folder)
{
    // Static and guarded, so uploads on several threads share one record of the folders used in
    // this process; insert's second is true only for a path not seen before.
    static std::mutex lock;
    static std::set<juce::String> used;
    const std::scoped_lock sl (lock);
    return used.insert (folder.getFullPathName()).second;
}

UploadLock::~UploadLock() = default;

UploadLock::Outcome UploadLock::take (const juce::String& name)
{
    const auto machineFolder = getMachineFolder();
    auto why = whyUnusable (machineFolder);
    auto outcome = why.isEmpty() ? take (machineFolder.getChildFile (name), why) : Outcome::failed;

    if (outcome != Outcome::failed)
        return outcome;

    // The serial's and the location's attempts often fail for the same reason, which is then
    // recorded once.
    if (! fallbackReason.contains (why))
        fallbackReason << (fallbackReason.isEmpty() ? "" : "; ") << why;

    const auto userFolder = getUserFolder();

    // Private: only the user's own instances look there.
    if (HomeOwner::createFolder (userFolder, 0700).failed())
    {
        problem = "cannot make the folder " + userFolder.getFullPathName();
        return Outcome::failed;
    }

    outcome = take (userFolder.getChildFile (name), why);

    if (outcome == Outcome::failed)
        problem = why;

    // Stays true once either file was taken in the user's folder.
    keptInUserFolder = keptInUserFolder || outcome == Outcome::taken;
    return outcome;
}

UploadLock::Outcome UploadLock::take (const juce::File& file, juce::String& why)
{
    // A holder that lets go removes its file while it still holds it: a file that this one
    // locked just after that is no longer the one the name stands for, and is opened anew.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        auto lock = std::make_unique<FileLock> (file, 0, FileLock::Opening::sharedWithOtherUsers, 0644);

        if (lock->isHeldElsewhere())
            return Outcome::takenElsewhere;

        if (! lock->isLocked())
        {
            why = lock->getResult().getErrorMessage();
            return Outcome::failed;
        }

        if (lock->isStillNamed())
        {
            // Only its maker may remove it from a sticky folder: another user's file stays,
            // and serves the next holder.
            lock->removeWhenReleased();
            locks.push_back (std::move (lock));
            return Outcome::taken;
        }
    }

    // After eight replacements in a row it gives up rather than looping on.
    why = "cannot keep " + file.getFullPathName() + ": other programs kept replacing it";
    return Outcome::failed;
}

juce::String UploadLock::whyUnusable (const juce::File& machineFolder)
{
    // An empty File comes from getMachineFolder when the variable holds a relative path.
    if (machineFolder == juce::File())
        return juce::String (folderVariable) + " does not name a folder by its full path";

    struct stat info {};

    // stat sets errno, so the message carries the reason the folder cannot be reached.
    if (::stat (machineFolder.getFullPathName().toRawUTF8(), &info) != 0)
        return SystemError::fail ("cannot use", machineFolder, errno).getErrorMessage();

    if (! S_ISDIR (info.st_mode))
        return "cannot use " + machineFolder.getFullPathName() + ": not a folder";

    return {};
}

juce::File UploadLock::getMachineFolder()
{
    const auto named = juce::SystemStats::getEnvironmentVariable (folderVariable, {});

    // An unset or empty variable gives the usual folder; a set but relative one gives an empty
    // File, which whyUnusable reports.
    if (named.isEmpty())
        return juce::File ("/run/lock");

    return juce::File::isAbsolutePath (named) ? juce::File (named) : juce::File();
}

juce::File UploadLock::getUserFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    // The runtime folder is used only when its variable is an absolute path to a folder that
    // exists.
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("tulo-uploads");

    return getDataFolder().getChildFile ("uploads");
}

juce::String UploadLock::fileNameFor (const juce::String& kind, const juce::String& text)
{
    // Hex only, whatever the board says; the same for every user of the machine.
    return "tulo-upload-" + juce::SHA256 ((kind + ":" + text).toUTF8()).toHexString() + ".lock";
}

} // namespace tulo
