#include "connection/WholeFile.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** Runs the replacement in a child process whose files may grow to at most maxFileSize bytes,
    as on a disk that is nearly full; true when it reported success.
*/
bool replaceWithFilesLimitedTo (rlim_t maxFileSize, const juce::File& target, const juce::String& text)
{
    const auto pid = ::fork();

    if (pid == 0)
    {
        std::signal (SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit limit { maxFileSize, maxFileSize };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        ::_exit (tulo::WholeFile::replaceText (target, text) ? 0 : 1);
    }

    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

TEST (WholeFile, ReplacesAFileWithAWholeCopyOrLeavesItAsItWas)
{
    const TestFolder folder;
    const auto target = folder.write ("devices.dat", "1:kick");
    const auto longer = juce::String ("1:kick\r\n2:snare\r\n3:hihat");

    struct Case
    {
        const char* name;
        rlim_t maxFileSize;
        bool replaced;
    };

    const Case cases[] = {
        { "the disk is full", 8, false },
        { "there is room", RLIM_INFINITY, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (replaceWithFilesLimitedTo (c.maxFileSize, target, longer), c.replaced);
        EXPECT_EQ (target.loadFileAsString(), c.replaced ? longer : juce::String ("1:kick"));

        // Nothing half-written beside it.
        EXPECT_EQ (folder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 1);
    }

    // A program stays a program.
    ASSERT_TRUE (tulo::WholeFile::replaceText (target, "#!/bin/sh\n", 0755));
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0755u);
}
