#pragma once

#include "ScopedEnvironment.h"

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tulo::test
{

/** A shifted clock for the programs that a test starts while it lives: libfaketime preloaded
    into each, at the time given as FAKETIME takes it ("@2022-06-01 12:00:00", "+400d"); their
    monotonic clock is left alone.

    libfaketime shares the clock of a process and its children through a semaphore and a shared
    memory object in /dev/shm, which the first process that loads it makes and removes only when
    it exits normally: one that is killed (an X server at the end of a test) leaves both behind.
    Here one process of the clock's own makes them, a shell that waits on its standard input,
    and every other process finds them named in FAKETIME_SHARED and makes none. The shell exits
    normally, and so removes them, when the clock goes or when the test process ends.
*/
class FakedClock
{
public:
    explicit FakedClock (const juce::String& time);
    ~FakedClock();

    /** Whether libfaketime is installed and the shared clock is made. */
    bool isReady() const { return holder > 0 && shared.isNotEmpty(); }

    /** The time of the programs started from now on. */
    void setTime (const juce::String& time) const { clock.set (time); }

    /** libfaketime's objects in /dev/shm that came while this clock lives and that a process
        made for itself and left behind when it ended.
    */
    juce::StringArray strayObjects() const;

    static const juce::File library;

private:
    static juce::StringArray objectsInSharedMemory();
    void endHolder();

    const ScopedEnvironment preload, monotonic, sanitizer, clock;
    const juce::StringArray before;
    pid_t holder = -1;
    int holderInput = -1;
    juce::String shared;
    std::unique_ptr<ScopedEnvironment> sharedVariable;

    JUCE_DECLARE_NON_COPYABLE (FakedClock)
};

} // namespace tulo::test
