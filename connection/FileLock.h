#pragma once

#include <juce_core/juce_core.h>

namespace tulo
{

/** An exclusive advisory lock (flock) on a file, held while this object lives: other
    processes, and other holders in this one, wait for it. The wait is bounded, so that nothing
    waits for ever on a holder that hangs; a holder that dies gives the lock up with its files.
*/
class FileLock
{
public:
    static constexpr int defaultWaitMs = 5000;

    enum class IfMissing
    {
        create,
        fail
    };

    /** Opens the file (a symbolic link is refused) and waits for the lock. */
    explicit FileLock (const juce::File& file, int waitMs = defaultWaitMs, IfMissing ifMissing = IfMissing::create);
    ~FileLock();

    bool isLocked() const { return result.wasOk(); }

    /** Why the lock is not held: "cannot open <path>: Permission denied (EACCES)". */
    const juce::Result& getResult() const { return result; }

    /** The open file, for a holder that writes it; -1 when it did not open. */
    int getDescriptor() const { return fd; }

private:
    int fd = -1;
    juce::Result result { juce::Result::ok() };

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};

} // namespace tulo
