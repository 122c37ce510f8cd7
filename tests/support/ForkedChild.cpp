/*
 * Runs a body in a forked child. start() makes a close-on-exec pipe and forks. The child applies
 * the file size limit and the change of user, and for a holder asks for SIGKILL when its parent
 * dies; it then writes the body's text to the pipe and closes it, and either exits or pauses until
 * it is killed. The parent keeps the read end. run() reads the answer to its end before it waits,
 * and reports an abnormal end after the text.
 */
#include "ForkedChild.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tulo::test
{

namespace
{
struct User
{
    // 65534 is used when the user database has no such user.
    uid_t uid = 65534;
    gid_t gid = 65534;
};

User unprivilegedUser()
{
    if (const auto* nobody = ::getpwnam ("nobody"))
        return { nobody->pw_uid, nobody->pw_gid };

    return {};
}
} // namespace

pid_t ForkedChild::start (const std::function<std::string()>& body, Limits limits, bool holds, int& answerHandle)
{
    int answer[2];
    answerHandle = -1;

    if (::pipe2 (answer, O_CLOEXEC) != 0)
        return -1;

    // Taken before the fork so that the child can tell whether its parent has already gone.
    const auto parent = ::getpid();
    const auto pid = ::fork();

    if (pid == 0)
    {
        ::close (answer[0]);

        if (limits.maxFileSize != RLIM_INFINITY)
        {
            // Soft and hard limits are both set, so the child cannot raise the limit again.
            std::signal (SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
            const rlimit limit { limits.maxFileSize, limits.maxFileSize };
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }

        if (limits.unprivileged && ::geteuid() == 0)
        {
            const auto user = unprivilegedUser();

            // Groups go first while still root; the group id must change before the user id, since
            // after setuid the child may change neither. Any failure ends the child with status 2.
            if (::setgroups (limits.groups.size(), limits.groups.data()) != 0 || ::setgid (user.gid) != 0 || ::setuid (user.uid) != 0)
                ::_exit (2);
        }

        // A holder never outlives the test, however the test ends. Only now: a change of user
        // clears the signal.
        if (holds && (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit (4);

        const auto text = body();

        // Loops over partial writes; a failed write ends the child with status 3.
        for (size_t done = 0; done < text.size();)
        {
            const auto count = ::write (answer[1], text.data() + done, text.size() - done);

            if (count <= 0)
                ::_exit (3);

            done += (size_t) count;
        }

        ::close (answer[1]);

        // pause() returns after each caught signal, so the loop keeps the holder alive until a
        // signal kills it.
        while (holds)
            ::pause();

        ::_exit (0); // no exit handlers, no leak check of the parent's state
    }

    ::close (answer[1]);

    if (pid < 0)
    {
        ::close (answer[0]);
        return -1;
    }

    answerHandle = answer[0];
    return pid;
}

void ForkedChild::reapWithin (pid_t pid, int boundMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;

    // waitpid returns 0 while the child runs; the child's pid (reaped) or -1 (not a child of this
    // process) ends the loop.
    while (::waitpid (pid, nullptr, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() > until)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            return;
        }

        juce::Thread::sleep (5);
    }
}

std::string ForkedChild::readAnswer (int answerHandle)
{
    std::string text;
    char buffer[4096];

    // Reads until end of file; an interrupted read is retried, and any other error stops with what
    // came so far.
    for (ssize_t count; (count = ::read (answerHandle, buffer, sizeof (buffer))) != 0;)
    {
        if (count > 0)
            text.append (buffer, (size_t) count);
        else if (errno != EINTR)
            break;
    }

    ::close (answerHandle);
    return text;
}

std::string ForkedChild::run (const std::function<std::string()>& body, Limits limits)
{
    int answerHandle = -1;
    const auto pid = start (body, limits, false, answerHandle);

    if (pid < 0)
        return "no child";

    // Read before waiting: a child whose answer outgrows the pipe would block on its write while
    // the parent blocked in waitpid.
    const auto text = readAnswer (answerHandle);
    int status = 0;

    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    // The text comes first, so a child that answered "ok" and then exited with 3 gives "ok[child
    // exited with 3]".
    if (WIFSIGNALED (status))
        return text + "[child killed by signal " + std::to_string (WTERMSIG (status)) + "]";

    if (WEXITSTATUS (status) != 0)
        return text + "[child exited with " + std::to_string (WEXITSTATUS (status)) + "]";

    return text;
}

juce::String ForkedChild::whyNoOtherUser()
{
    if (::geteuid() == 0)
        return {};

    return "the tests do not run as root (user id " + juce::String ((int) ::geteuid())
         + "), so a child cannot run as another user: it would run as this one";
}

void ForkedChild::giveToUnprivilegedUser (const juce::File& file)
{
    if (::geteuid() == 0)
    {
        const auto user = unprivilegedUser();
        // Without root nothing changes, and a failed chown is not reported.
        [[maybe_unused]] const auto changed = ::chown (file.getFullPathName().toRawUTF8(), user.uid, user.gid);
    }
}

gid_t ForkedChild::unprivilegedGroup()
{
    return unprivilegedUser().gid;
}

gid_t ForkedChild::otherGroup()
{
    const auto* audio = ::getgrnam ("audio");
    // Without an "audio" group in the group database, the fixed id 29 is used.
    return audio != nullptr ? audio->gr_gid : (gid_t) 29;
}

} // namespace tulo::test
