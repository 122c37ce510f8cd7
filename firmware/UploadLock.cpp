#include "firmware/UploadLock.h"
#include "connection/LogHolder.h"

#include <sys/stat.h>

namespace tulo
{

UploadLock::UploadLock (const BoardDevice& board)
{
    const auto folder = getFolder();

    // Private: the names tell which boards the user has.
    if (! folder.isDirectory() && ::mkdir (folder.getFullPathName().toRawUTF8(), 0700) != 0 && ! folder.isDirectory())
    {
        problem = "cannot make the folder " + folder.getFullPathName();
        return;
    }

    for (const auto& [kind, text] : { std::pair<const char*, juce::String> { "serial", board.serial }, { "location", board.location } })
        if (text.isNotEmpty() && ! take (folder.getChildFile (fileNameFor (kind, text))))
            break;

    if (locks.empty() && problem.isEmpty() && ! heldElsewhere)
        problem = "the board has neither a serial nor a location";

    held = problem.isEmpty() && ! heldElsewhere;

    if (! held)
        locks.clear();
}

UploadLock::~UploadLock() = default;

bool UploadLock::take (const juce::File& file)
{
    // A holder that lets go removes its file while it still holds it: a file that this one
    // locked just after that is no longer the one the name stands for, and is opened anew.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        auto lock = std::make_unique<FileLock> (file, 0, FileLock::Opening::createIfMissing, 0600);

        if (lock->isHeldElsewhere())
        {
            heldElsewhere = true;
            return false;
        }

        if (! lock->isLocked())
        {
            problem = lock->getResult().getErrorMessage();
            return false;
        }

        if (lock->isStillNamed())
        {
            lock->removeWhenReleased();
            locks.push_back (std::move (lock));
            return true;
        }
    }

    problem = "cannot keep " + file.getFullPathName() + ": other programs kept replacing it";
    return false;
}

juce::File UploadLock::getFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("tulo-uploads");

    return getDataFolder().getChildFile ("uploads");
}

juce::String UploadLock::fileNameFor (const juce::String& kind, const juce::String& text)
{
    constexpr int maxNameLength = 200;
    juce::String name (kind + "-");

    for (auto* byte = text.toRawUTF8(); *byte != 0; ++byte)
    {
        const auto c = (unsigned char) *byte;
        const auto plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';

        if (plain)
            name << (char) c;
        else
            name << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
    }

    if (name.length() > maxNameLength)
        name = kind + "-hash-" + juce::String::toHexString (text.hashCode64());

    return name + ".lock";
}

} // namespace tulo
