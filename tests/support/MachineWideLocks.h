#pragma once

#include "ScopedEnvironment.h"
#include "firmware/UploadLock.h"

#include <unistd.h>

namespace tulo::test
{

/** Upload locks where every program on the machine takes them, as outside the tests: while it
    lives, the variable that keeps each test process's locks in a private folder is unset, for
    the process and the programs it starts. Other test runs on this machine share that folder,
    so a test that uses it gives its boards serials of its own (uniqueSerial), and leaves none
    of its files there.
*/
class MachineWideLocks
{
public:
    MachineWideLocks() = default;

    /** Why the machine's folder cannot serve here: empty when it can. A machine without one
        leaves the program its fallback, which other tests cover.
    */
    juce::String whyUnavailable() const
    {
        const auto folder = UploadLock::getMachineFolder();

        if (folder.isDirectory() && ::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) == 0)
            return {};

        return "no folder " + folder.getFullPathName() + " that this user may write on this machine";
    }

    /** A serial that no other process on the machine gives a board: the prefix (digits) and
        this process's id in seven digits.
    */
    static juce::String uniqueSerial (const juce::String& prefix)
    {
        return prefix + juce::String ((int) ::getpid()).paddedLeft ('0', 7);
    }

    /** The board's lock files that are in the machine's folder now, by name. */
    juce::StringArray filesOf (const BoardDevice& board) const
    {
        juce::StringArray names;

        for (const auto& [kind, text] : { std::pair<const char*, juce::String> { "serial", board.serial }, { "location", board.location } })
            if (UploadLock::getMachineFolder().getChildFile (UploadLock::fileNameFor (kind, text)).existsAsFile())
                names.add (UploadLock::fileNameFor (kind, text));

        return names;
    }

    /** The names in the machine's folder that show the text. */
    juce::StringArray namesShowing (const juce::String& text) const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (UploadLock::getMachineFolder(), false, "*", juce::File::findFilesAndDirectories))
            if (entry.getFile().getFileName().containsIgnoreCase (text))
                names.add (entry.getFile().getFileName());

        return names;
    }

private:
    ScopedEnvironment privateFolder { UploadLock::folderVariable, {} };

    JUCE_DECLARE_NON_COPYABLE (MachineWideLocks)
};

} // namespace tulo::test
