#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/types.h>

namespace tulo::test
{

/** Runs a piece of a test in a forked child process, for what a test must not do to its own
    process: a file size limit (a disk that is full), or another user (so that permissions
    hold where the tests run as root).
*/
class ForkedChild
{
public:
    struct Limits
    {
        /** Files may grow to this many bytes; a write past it fails with EFBIG. */
        rlim_t maxFileSize = RLIM_INFINITY;

        /** Runs as the user nobody when the test runs as root; otherwise as the test's user,
            for whom the permissions of the files the test gives it hold all the same. A test
            that needs another user checks whyNoOtherUser() first.
        */
        bool unprivileged = false;

        /** Further groups that the unprivileged child is a member of. */
        std::vector<gid_t> groups {};
    };

    /** Why an unprivileged child runs as the test's own user here (only root may change to
        another): empty when it runs as another user.
    */
    static juce::String whyNoOtherUser();

    /** Runs the body in the child and returns the text it returned, or how the child ended
        when it did not end normally.
    */
    static std::string run (const std::function<std::string()>& body, Limits limits);
    static std::string run (const std::function<std::string()>& body) { return run (body, {}); }

    /** Starts the body in a child; the read end of the pipe that its answer comes through
        goes into answerHandle. With holds, the child stays alive after answering, holding
        what the body took (a lock, say), until it is killed, or the test process ends.
        Returns the child's process id, or -1.
    */
    static pid_t start (const std::function<std::string()>& body, Limits limits, bool holds, int& answerHandle);

    /** Reaps a child of this process (any, not only a forked one) once it has ended; one that
        has not ended within the bound is killed (SIGKILL) first.
    */
    static void reapWithin (pid_t pid, int boundMs);

    /** Reads the answer (or any pipe) to its end and closes the handle. */
    static std::string readAnswer (int answerHandle);

    /** When the test runs as root, gives the file to the user that unprivileged children run
        as; otherwise the test's user owns it already.
    */
    static void giveToUnprivilegedUser (const juce::File& file);

    /** The own group of the user that unprivileged children run as. */
    static gid_t unprivilegedGroup();

    /** A group of the machine that the unprivileged user is not a member of: "audio". */
    static gid_t otherGroup();
};

} // namespace tulo::test
