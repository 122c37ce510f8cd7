#include "connection/TiedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

    // The child's side, between fork and exec: only async-signal-safe calls, nothing that
    // allocates. Returns only when the program does not start, with the errno value.
    int execTied (pid_t parent, TiedChildProcess::Streams streams, char* const places[], char* const argv[])
    {
        ::setpgid (0, 0);

        if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
            return errno;

        // The starter may have ended before the request was made.
        if (::getppid() != parent)
            return ESRCH;

        // Each above the standard streams first, so that setting one cannot close another
        // that is still to be set.
        const int given[] = { streams.input, streams.output, streams.error };
        int moved[3] {};

        for (int i = 0; i < 3; ++i)
        {
            const auto handle = given[i] >= 0 ? given[i] : ::open ("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            moved[i] = handle >= 0 ? ::fcntl (handle, F_DUPFD_CLOEXEC, 3) : -1;

            if (moved[i] < 0)
                return errno;
        }

        for (int i = 0; i < 3; ++i)
            if (::dup2 (moved[i], i) != i)
                return errno;

        // No other descriptor of the starter's reaches the program, also one opened without
        // O_CLOEXEC. (Kernels before 5.11 refuse this; close-on-exec ones still stay behind.)
        ::close_range (3, ~0U, CLOSE_RANGE_CLOEXEC);

        // As the shell searches: a place that does not hold the program is passed over, one
        // that holds it without the right to run it is remembered.
        bool denied = false;
        int error = ENOENT;

        for (auto* place = places; *place != nullptr; ++place)
        {
            ::execve (*place, argv, environ);
            error = errno;

            if (error == EACCES)
                denied = true;
            else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT)
                return error;
        }

        return denied ? EACCES : error;
    }
}

TiedChildProcess::Started TiedChildProcess::start (const juce::StringArray& arguments, Streams streams)
{
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return { 0, ENOENT };

    // Everything the child needs is made here: between fork and exec it must not allocate.
    std::vector<std::string> texts;

    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    auto places = placesOf (texts.front());
    const auto argv = pointersTo (texts);
    const auto placePointers = pointersTo (places);

    // Tells this side why the program did not start; a successful exec closes it.
    int report[2] {};

    if (::pipe2 (report, O_CLOEXEC) != 0)
        return { 0, errno };

    const auto parent = ::getpid();
    const auto pid = ::fork();

    if (pid == 0)
    {
        const auto error = execTied (parent, streams, placePointers.data(), argv.data());
        [[maybe_unused]] const auto written = ::write (report[1], &error, sizeof (error));
        ::_exit (127);
    }

    const auto forkError = errno;
    ::close (report[1]);

    if (pid < 0)
    {
        ::close (report[0]);
        return { 0, forkError };
    }

    // Until the exec (the child has made its group and asked to die with this thread by then)
    // or the reason it failed.
    int error = 0;
    ssize_t got = 0;

    do
        got = ::read (report[0], &error, sizeof (error));
    while (got < 0 && errno == EINTR);

    ::close (report[0]);

    if (got != (ssize_t) sizeof (error))
        return { pid, 0 };

    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    return { 0, error != 0 ? error : ECHILD };
}

} // namespace tulo
