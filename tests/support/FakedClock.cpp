/*
 * Gives the programs a test starts a shared faked clock. The members set the variables first
 * (preload, unfaked monotonic clock, sanitizer options, FAKETIME) and record libfaketime's objects
 * in /dev/shm. The constructor then spawns a shell that loads libfaketime with those variables,
 * prints the FAKETIME_SHARED names it made, and blocks reading its standard input. Those names go
 * into this process's environment for later programs. Closing the shell's input lets it exit
 * normally, which removes the pair; strayObjects compares /dev/shm against the recorded names.
 */
#include "FakedClock.h"

#include "ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace tulo::test
{

const juce::File FakedClock::library { "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1" };

FakedClock::FakedClock (const juce::String& time)
    : preload ("LD_PRELOAD", library.getFullPathName()),
      monotonic ("FAKETIME_DONT_FAKE_MONOTONIC", "1"),
      sanitizer ("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"), // the library comes first
      clock ("FAKETIME", time),
      before (objectsInSharedMemory())
{
    // Without the library the variables stay set, but holder stays -1, so isReady() is false.
    if (! library.existsAsFile())
        return;

    int input[2], output[2];

    if (::pipe2 (input, O_CLOEXEC) != 0)
        return;

    if (::pipe2 (output, O_CLOEXEC) != 0)
    {
        ::close (input[0]);
        ::close (input[1]);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The pipes are close-on-exec, so in the shell only these duplicates survive as its standard
    // input and output.
    posix_spawn_file_actions_adddup2 (&actions, input[0], 0);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 1);

    const char* script = "printf '%s\\n' \"$FAKETIME_SHARED\"; read line";
    char* argv[] = { const_cast<char*> ("sh"), const_cast<char*> ("-c"), const_cast<char*> (script), nullptr };

    // The shell inherits this process's environment, so it loads libfaketime with the variables
    // set above.
    if (::posix_spawn (&holder, "/bin/sh", &actions, nullptr, argv, environ) != 0)
        holder = -1;

    posix_spawn_file_actions_destroy (&actions);
    ::close (input[0]);
    ::close (output[1]);
    // Kept open so that the shell's read blocks; closing it in endHolder gives the shell end of
    // file and lets it exit.
    holderInput = input[1];

    // The names of the pair it made: "<semaphore> <shared memory>".
    std::string line;
    // Waits at most 5 seconds for the line; each poll waits 100 ms, so the bound is checked often.
    const auto until = juce::Time::getMillisecondCounter() + 5000;

    while (holder > 0 && line.find ('\n') == std::string::npos && juce::Time::getMillisecondCounter() < until)
    {
        pollfd ready { output[0], POLLIN, 0 };

        if (::poll (&ready, 1, 100) <= 0)
            continue;

        char bytes[256];
        const auto count = ::read (output[0], bytes, sizeof (bytes));

        // End of file or an error: the shell printed nothing more, and shared stays empty unless a
        // full line came.
        if (count <= 0)
            break;

        line.append (bytes, (size_t) count);
    }

    ::close (output[0]);

    // Only the text before the first newline counts, trimmed of surrounding white space.
    if (const auto end = line.find ('\n'); end != std::string::npos)
        shared = juce::String (line.substr (0, end)).trim();

    if (shared.isNotEmpty())
        sharedVariable = std::make_unique<ScopedEnvironment> ("FAKETIME_SHARED", shared);
}

FakedClock::~FakedClock()
{
    sharedVariable.reset();
    endHolder();
}

void FakedClock::endHolder()
{
    if (holderInput >= 0)
        ::close (holderInput);

    if (holder <= 0)
        return;

    // Gives the shell 5 seconds to exit after its input closes, then kills it.
    ForkedChild::reapWithin (holder, 5000);

    // Normally gone with the shell; a shell that had to be killed left them.
    const auto names = juce::StringArray::fromTokens (shared, " ", "");

    // Expects exactly two names, semaphore first, as the shell printed them; any other count
    // unlinks nothing.
    if (names.size() == 2)
    {
        ::sem_unlink (names[0].toRawUTF8());
        ::shm_unlink (names[1].toRawUTF8());
    }
}

juce::StringArray FakedClock::strayObjects() const
{
    juce::StringArray stray;
    // The shared names carry a leading "/" that the file names in /dev/shm lack, so it is removed
    // before comparing.
    const auto own = juce::StringArray::fromTokens (shared.replace ("/", ""), " ", "");

    // Named by the process that made them: one still running (a clock of another test run,
    // say) may yet remove them; only those of a process that has ended are left behind.
    const auto leftBehind = [] (const juce::String& name)
    {
        // The pid is the digits after the last underscore: "faketime_shm_4321" gives 4321. Signal
        // 0 only probes; ESRCH means no such process, while EPERM means one exists.
        const auto pid = (pid_t) name.fromLastOccurrenceOf ("_", false, false).getIntValue();
        return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH;
    };

    for (const auto& name : objectsInSharedMemory())
        if (! before.contains (name) && ! own.contains (name.fromLastOccurrenceOf ("sem.", false, false)) && leftBehind (name))
            stray.add (name);

    return stray;
}

juce::StringArray FakedClock::objectsInSharedMemory()
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/dev/shm"), false, "*faketime_*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();

        if (name.startsWith ("faketime_shm_") || name.startsWith ("sem.faketime_sem_"))
            names.add (name);
    }

    // Sorted case-sensitively, so that two listings compare in the same order.
    names.sort (false);
    return names;
}

} // namespace tulo::test
