#include "connection/TiedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// glibc's clone() under the name that no sanitizer wraps: their clone() runs their bookkeeping
// for a forked copy in the child, which must not happen in a child that shares this memory.
extern "C" int __clone (int (*function) (void*), void* stack, int flags, void* argument, ...);

// The child shares the memory of its starter (and its thread's errno): its code is left
// uninstrumented and calls nothing but the kernel.
#define TULO_CHILD_SIDE __attribute__ ((noinline, no_sanitize ("address", "thread", "undefined")))

namespace tulo
{

namespace
{
    // Where the shell would find the program: the path itself when it holds a "/", otherwise
    // each folder of PATH in order, an empty entry being the working directory.
    std::vector<std::string> placesOf (const std::string& program)
    {
        if (program.find ('/') != std::string::npos)
            return { program };

        const auto* path = std::getenv ("PATH");
        const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
        std::vector<std::string> places;

        for (size_t start = 0;;)
        {
            const auto end = folders.find (':', start);
            const auto folder = folders.substr (start, end == std::string::npos ? std::string::npos : end - start);
            places.push_back (folder.empty() ? program : folder + "/" + program);

            if (end == std::string::npos)
                return places;

            start = end + 1;
        }
    }

    std::vector<char*> pointersTo (std::vector<std::string>& texts)
    {
        std::vector<char*> pointers;

        for (auto& text : texts)
            pointers.push_back (text.data());

        pointers.push_back (nullptr);
        return pointers;
    }

    // What the child needs, all made before it starts; it writes only error.
    struct ChildPlan
    {
        pid_t parent = 0;
        TiedChildProcess::Streams streams;
        char* const* places = nullptr;
        char* const* argv = nullptr;
        char* const* environment = nullptr;
        sigset_t mask {};         // the starting thread's, which the program gets
        volatile int error = 0;   // why the program did not start; 0 once it runs
    };

    // The kernel's own layout of a signal action (not the C library's), as the raw call takes
    // it on x86-64, i386, arm64 and arm: 64 signals, with a restorer. Others differ (riscv has
    // no restorer, mips puts the flags first and has 128 signals), and would fail or worse.
   #if ! ((defined (__x86_64__) && defined (__LP64__)) || defined (__i386__) || defined (__aarch64__) || defined (__arm__))
    #error "The kernel's layout of a signal action is not written for this architecture"
   #endif

    struct KernelSignalAction
    {
        void (*handler) (int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask[64 / (8 * sizeof (unsigned long))];
    };

    constexpr int kernelSignals = 64;
    constexpr long kernelSignalSetSize = kernelSignals / 8;

    // The child's side, between the clone and the exec, with every signal blocked. Only
    // system calls: the child runs on the starter's memory, so nothing that allocates, locks
    // or is watched by a sanitizer. Returns only when the program does not start, with the
    // errno value: every call that fails stops the start, so that no program runs without
    // what it was promised.
    TULO_CHILD_SIDE int execTied (const ChildPlan& plan)
    {
        // A handler of the starter's would run here on the starter's memory: each signal that
        // has one falls back to its default (as the exec would set it) before any is let in.
        for (int signal = 1; signal <= kernelSignals; ++signal)
        {
            if (signal == SIGKILL || signal == SIGSTOP)
                continue;

            KernelSignalAction action;

            if (::syscall (SYS_rt_sigaction, signal, nullptr, &action, kernelSignalSetSize) != 0)
                return errno;

            if (action.handler == SIG_DFL || action.handler == SIG_IGN)
                continue;

            action.handler = SIG_DFL;
            action.flags = 0;
            action.restorer = nullptr;

            if (::syscall (SYS_rt_sigaction, signal, &action, nullptr, kernelSignalSetSize) != 0)
                return errno;
        }

        if (::syscall (SYS_setpgid, 0, 0) != 0)
            return errno;

        if (::syscall (SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
            return errno;

        // The starter may have ended before the request was made.
        if (::syscall (SYS_getppid) != plan.parent)
            return ESRCH;

        // Each above the standard streams first, so that setting one cannot close another
        // that is still to be set.
        const int given[] = { plan.streams.input, plan.streams.output, plan.streams.error };
        long moved[3] {};

        for (int i = 0; i < 3; ++i)
        {
            const auto handle = given[i] >= 0 ? (long) given[i]
                                              : ::syscall (SYS_openat, AT_FDCWD, "/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            moved[i] = handle >= 0 ? ::syscall (SYS_fcntl, handle, F_DUPFD_CLOEXEC, 3) : -1;

            if (moved[i] < 0)
                return errno;
        }

        for (int i = 0; i < 3; ++i)
            if (::syscall (SYS_dup3, moved[i], i, 0) != i)
                return errno;

        // No other descriptor of the starter's reaches the program, also one opened without
        // O_CLOEXEC. Kernels before 5.11 refuse this (ENOSYS before 5.9, EINVAL after): there
        // the program starts all the same, with those opened without O_CLOEXEC.
        if (::syscall (SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 && errno != ENOSYS && errno != EINVAL)
            return errno;

        if (::syscall (SYS_rt_sigprocmask, SIG_SETMASK, &plan.mask, nullptr, kernelSignalSetSize) != 0)
            return errno;

        // As the shell searches: a place that does not hold the program is passed over, one
        // that holds it without the right to run it is remembered.
        bool denied = false;
        int error = ENOENT;

        for (auto* place = plan.places; *place != nullptr; ++place)
        {
            ::syscall (SYS_execve, *place, plan.argv, plan.environment);
            error = errno;

            if (error == EACCES)
                denied = true;
            else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT)
                return error;
        }

        return denied ? EACCES : error;
    }

    TULO_CHILD_SIDE int runChild (void* argument)
    {
        auto& plan = *static_cast<ChildPlan*> (argument);
        const auto error = execTied (plan);
        plan.error = error != 0 ? error : ECHILD;
        ::syscall (SYS_exit_group, 127);
        return 127;
    }

    // The child's stack: far more than its few calls take, under a guard page.
    constexpr size_t childStackSize = 64 * 1024;
}

TiedChildProcess::Started TiedChildProcess::start (const juce::StringArray& arguments, Streams streams)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return { 0, ENOENT };

    // Everything the child needs is made here: it must not allocate.
    std::vector<std::string> texts;

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    auto places = placesOf (texts.front());
    const auto argv = pointersTo (texts);
    const auto placePointers = pointersTo (places);

    const auto pageSize = (size_t) ::sysconf (_SC_PAGESIZE);
    const auto mappedSize = pageSize + childStackSize;
    auto* const mapped = static_cast<char*> (::mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE,
                                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0));

    if (mapped == MAP_FAILED)
        return { 0, errno };

    if (::mprotect (mapped, pageSize, PROT_NONE) != 0)
    {
        const auto error = errno;
        ::munmap (mapped, mappedSize);
        return { 0, error };
    }

    ChildPlan plan;
    plan.parent = ::getpid();
    plan.streams = streams;
    plan.places = placePointers.data();
    plan.argv = argv.data();
    plan.environment = environ;

    // As posix_spawn does: the child shares this memory (no copy of the page tables, which
    // costs more the bigger the program is), and this thread waits until it has run the
    // program or failed to. No signal reaches the child before it has reset its handlers.
    sigset_t all;
    ::sigfillset (&all);
    ::pthread_sigmask (SIG_SETMASK, &all, &plan.mask);

    const auto errnoBefore = errno;
    const auto pid = ::__clone (runChild, mapped + mappedSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const auto cloneError = errno;
    errno = errnoBefore;

    ::pthread_sigmask (SIG_SETMASK, &plan.mask, nullptr);
    ::munmap (mapped, mappedSize);

    if (pid < 0)
        return { 0, cloneError };

    // The child has made its group and asked to die with this thread by the time it runs
    // the program.
    if (plan.error == 0)
        return { pid, 0 };

    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    return { 0, plan.error };
}

} // namespace tulo
