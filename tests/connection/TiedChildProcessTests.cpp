// Children tied to the thread that starts them, as the board tool and its loader are started:
// real programs, run through /bin/sh where the test needs to look at the child from inside.
#include "ForkedChild.h"
#include "ScopedEnvironment.h"
#include "TestFolder.h"
#include "connection/TiedChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tulo::TiedChildProcess;

namespace
{

/** The child's wait status once it has ended within the bound; -1 when it still ran (it is
    then killed), so that no test leaves a child behind.
*/
int statusOnEnd (pid_t pid, int boundMs)
{
    int status = 0;

    for (int waited = 0; waited < boundMs; waited += 5)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
            return status;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    return -1;
}

/** From now on the kernel refuses the system call with the error, to this process and the
    children it starts; with onlyWhenSetting, only a call whose second argument is given (a
    signal action to set). Returns false when the refusal could not be put in place.
*/
bool refuseCall (long call, int error, bool onlyWhenSetting)
{
    constexpr auto number = (unsigned) offsetof (seccomp_data, nr);
    constexpr auto secondArgument = (unsigned) offsetof (seccomp_data, args[1]);
    const auto refusal = SECCOMP_RET_ERRNO | ((unsigned) error & SECCOMP_RET_DATA);
    const __u8 pastTheCall = onlyWhenSetting ? 5 : 1;

    std::vector<sock_filter> program { BPF_STMT (BPF_LD | BPF_W | BPF_ABS, number),
                                       BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (unsigned) call, 0, pastTheCall) };

    // Both halves of the argument zero: nothing to set, so the call goes through.
    if (onlyWhenSetting)
        program.insert (program.end(), { BPF_STMT (BPF_LD | BPF_W | BPF_ABS, secondArgument),
                                         BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
                                         BPF_STMT (BPF_LD | BPF_W | BPF_ABS, secondArgument + 4),
                                         BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0) });

    program.insert (program.end(), { BPF_STMT (BPF_RET | BPF_K, refusal), BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW) });

    const sock_fprog filter { (unsigned short) program.size(), program.data() };
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

} // namespace

// A child that cannot be made as promised (its handlers reset, a group of its own, the
// starter's signal mask) does not run the program: the start fails with the reason and leaves
// no child. Each call is refused by the kernel in a forked process of the test's own, as a
// kernel of another layout or with other rules would refuse it.
TEST (TiedChildProcess, AChildThatCannotBeMadeAsPromisedIsAFailedStart)
{
    struct Case
    {
        const char* name;
        long call;
        int refusal;
        bool onlyWhenSetting;
        int error; // 0: it runs all the same
    };

    const Case cases[] = {
        { "no signal action read, as where the kernel takes another layout", SYS_rt_sigaction, EINVAL, false, EINVAL },
        { "a handler not reset", SYS_rt_sigaction, EINVAL, true, EINVAL },
        { "no group of its own", SYS_setpgid, EPERM, false, EPERM },
        { "not the starter's signal mask", SYS_rt_sigprocmask, EINVAL, false, EINVAL },
        { "descriptors not marked, as before Linux 5.11", SYS_close_range, EINVAL, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto result = tulo::test::ForkedChild::run ([&c]
        {
            // A handler of the starter's, for the child to reset.
            struct sigaction handled {};
            handled.sa_handler = [] (int) {};

            if (::sigaction (SIGUSR1, &handled, nullptr) != 0 || ! refuseCall (c.call, c.refusal, c.onlyWhenSetting))
                return std::string ("no refusal");

            const auto started = TiedChildProcess::start ({ "/bin/true" }, {});
            const auto childLeft = ::waitpid (-1, nullptr, WNOHANG) != -1 || errno != ECHILD;

            if (started.pid > 0)
                ::waitpid (started.pid, nullptr, 0);

            return std::string (started.pid > 0 ? "started" : "not started") + ", error " + std::to_string (started.error)
                 + (childLeft && started.pid <= 0 ? ", a child left" : "");
        });

        EXPECT_EQ (result, std::string (c.error == 0 ? "started" : "not started") + ", error " + std::to_string (c.error));
    }
}

// The kernel ends the child when its starting thread ends, with no help from the program: so
// also when the whole program is killed.
TEST (TiedChildProcess, EndsWithTheThreadThatStartedIt)
{
    TiedChildProcess::Started started;
    std::thread starter ([&] { started = TiedChildProcess::start ({ "sleep", "30" }, {}); });
    starter.join();

    ASSERT_GT (started.pid, 0);
    const auto status = statusOnEnd (started.pid, 5000);
    EXPECT_TRUE (status != -1 && WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
}

// Its own process group; stdin /dev/null; a descriptor of the starter's that is not
// close-on-exec does not reach it.
TEST (TiedChildProcess, RunsInAGroupOfItsOwnWithOnlyTheStreamsItIsGiven)
{
    int inheritable[2] {}, output[2] {};
    ASSERT_EQ (::pipe (inheritable), 0);
    ASSERT_EQ (::pipe2 (output, O_CLOEXEC), 0);

    const auto script = "readlink /proc/$$/fd/0; readlink /proc/$$/fd/" + juce::String (inheritable[0]) + "; cut -d' ' -f5 /proc/$$/stat";
    const auto started = TiedChildProcess::start ({ "/bin/sh", "-c", script }, { -1, output[1], -1 });
    ::close (output[1]);
    const auto text = tulo::test::ForkedChild::readAnswer (output[0]);

    for (const auto handle : { inheritable[0], inheritable[1] })
        ::close (handle);

    ASSERT_GT (started.pid, 0);
    EXPECT_EQ (statusOnEnd (started.pid, 5000), 0);
    EXPECT_EQ (text, "/dev/null\n" + std::to_string (started.pid) + "\n");
    EXPECT_NE (::getpgrp(), started.pid);
}

// A bare name is looked up in PATH as the shell does; a program that cannot run is told apart
// by its reason.
TEST (TiedChildProcess, FindsTheProgramAsTheShellDoesOrSaysWhyNot)
{
    const TestFolder folder;
    const auto notRunnable = folder.write ("denied/tool", "#!/bin/sh\nexit 0\n");
    const auto runnable = folder.write ("allowed/tool", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ (::chmod (notRunnable.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::chmod (runnable.getFullPathName().toRawUTF8(), 0755), 0);

    const auto path = [&] (const char* name) { return folder.getFolder().getChildFile (name).getFullPathName(); };

    struct Case
    {
        const char* name;
        juce::String program;
        juce::String searchPath;
        int error; // 0: it runs
    };

    const Case cases[] = {
        { "a path", runnable.getFullPathName(), "/nowhere", 0 },
        { "found in a later folder of PATH", "tool", path ("missing") + ":" + path ("denied") + ":" + path ("allowed"), 0 },
        { "missing", path ("allowed/other"), "/nowhere", ENOENT },
        { "not in PATH", "tool", path ("missing"), ENOENT },
        { "not executable", notRunnable.getFullPathName(), "/nowhere", EACCES },
        { "in PATH but not executable", "tool", path ("denied"), EACCES },
        { "no program", "", "/nowhere", ENOENT },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const tulo::test::ScopedEnvironment searchPath ("PATH", c.searchPath);
        const auto started = TiedChildProcess::start ({ c.program }, {});

        EXPECT_EQ (started.error, c.error);
        EXPECT_EQ (started.pid > 0, c.error == 0);

        if (started.pid > 0)
        {
            EXPECT_EQ (statusOnEnd (started.pid, 5000), 0);
        }
    }
}

// The program gets the signals that its starter's thread blocks blocked and those that its
// starter ignores ignored, as after fork and exec: the start blocks every signal around its
// child and unblocks them only just before the program runs.
TEST (TiedChildProcess, GetsTheStartersBlockedAndIgnoredSignals)
{
    const auto maskLine = [] (const std::string& status, const std::string& name)
    {
        const auto at = status.find ("\n" + name + ":");
        return at == std::string::npos ? std::string ("none") : status.substr (at + 1, status.find ('\n', at + 1) - at - 1);
    };

    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ (::sigaction (SIGWINCH, &ignore, &before), 0);

    std::string starter, child;

    std::thread starting ([&]
    {
        sigset_t blocked;
        sigemptyset (&blocked);
        sigaddset (&blocked, SIGUSR2);
        ::pthread_sigmask (SIG_BLOCK, &blocked, nullptr);

        int output[2] {};

        if (::pipe2 (output, O_CLOEXEC) != 0)
            return;

        starter = juce::File ("/proc/thread-self/status").loadFileAsString().toStdString();
        const auto started = TiedChildProcess::start ({ "cat", "/proc/self/status" }, { -1, output[1], -1 });
        ::close (output[1]);
        child = tulo::test::ForkedChild::readAnswer (output[0]);

        if (started.pid > 0)
            statusOnEnd (started.pid, 5000);
    });

    starting.join();
    ::sigaction (SIGWINCH, &before, nullptr);

    for (const auto* name : { "SigBlk", "SigIgn" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (maskLine (child, name), maskLine (starter, name));
    }

    EXPECT_NE (maskLine (starter, "SigBlk"), "SigBlk:\t0000000000000000");
    EXPECT_NE (maskLine (starter, "SigIgn"), "SigIgn:\t0000000000000000");
}

// Tools are started from several threads at once (the board monitor, an upload), while the
// others go on: each start is its own.
TEST (TiedChildProcess, StartsFromSeveralThreadsAtOnce)
{
    constexpr int threads = 4, startsEach = 20;
    std::atomic<int> ranWell { 0 };
    std::vector<std::thread> starters;

    for (int t = 0; t < threads; ++t)
        starters.emplace_back ([&ranWell, t]
        {
            for (int i = 0; i < startsEach; ++i)
            {
                const auto code = juce::String ((t * startsEach + i) % 100);
                const auto started = TiedChildProcess::start ({ "/bin/sh", "-c", "exit " + code }, {});

                if (started.pid > 0)
                {
                    const auto status = statusOnEnd (started.pid, 5000);

                    if (WIFEXITED (status) && WEXITSTATUS (status) == code.getIntValue())
                        ++ranWell;
                }
            }
        });

    for (auto& starter : starters)
        starter.join();

    EXPECT_EQ (ranWell, threads * startsEach);
}
