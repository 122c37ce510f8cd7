#include "connection/WholeFile.h"

#include "ForkedChild.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <set>
#include <thread>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using tulo::WholeFile;
using tulo::test::ForkedChild;

namespace
{
juce::String modeOf (const juce::File& file)
{
    struct stat info {};
    char octal[8] = "none";

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        std::snprintf (octal, sizeof (octal), "%o", (unsigned) (info.st_mode & 0777));

    return octal;
}

juce::String describe (const juce::Result& result)
{
    return result.wasOk() ? juce::String ("ok") : result.getErrorMessage();
}

/** Every byte of a file as the standard library reads it, whatever stat says of its size. */
juce::MemoryBlock bytesOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    return { bytes.data(), bytes.size() };
}

/** Leaves a Unix socket at the path, as a server that has gone leaves one. */
bool makeSocket (const juce::File& path)
{
    const auto name = path.getFullPathName().toStdString();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    if (name.size() >= sizeof (address.sun_path))
        return false;

    name.copy (address.sun_path, name.size());
    const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto bound = fd >= 0 && ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

    if (fd >= 0)
        ::close (fd);

    return bound;
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add (file.getFileName());

    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.addIfNotAlreadyThere (file.getFileName());

    names.sort (false);
    return names;
}
} // namespace

TEST (WholeFile, ReplacesAFileWithAWholeCopyOrLeavesItAsItWasAndSaysWhy)
{
    const TestFolder folder;
    const auto target = folder.write ("devices.dat", "1:kick");
    const auto longer = juce::String ("1:kick\r\n2:snare\r\n3:hihat");
    const auto temporary = folder.getFolder().getChildFile (".devices.dat.new").getFullPathName();

    struct Case
    {
        const char* name;
        rlim_t maxFileSize;
        juce::String result;
        juce::String content;
    };

    const Case cases[] = {
        { "the disk is full", 8, "cannot write " + temporary + ": File too large (EFBIG)", "1:kick" },
        { "there is room", RLIM_INFINITY, "ok", longer },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ForkedChild::run ([&] { return describe (WholeFile::replaceText (target, longer)).toStdString(); }, { c.maxFileSize }),
                   c.result.toStdString());
        EXPECT_EQ (target.loadFileAsString(), c.content);

        // Nothing half-written beside it.
        EXPECT_EQ (namesIn (folder.getFolder()), juce::StringArray ("devices.dat"));
    }
}

// Its owner's permissions hold: a read-only file or folder is left as it is, a writable file
// keeps its mode. The program's own file (the board tool) gets the bits it must have whatever
// mode it had, one that its owner may not even read included, holding the right bytes or others.
TEST (WholeFile, KeepsTheOwnersPermissions)
{
    const TestFolder test;
    const auto folder = test.makeFolder ("home");
    ForkedChild::giveToUnprivilegedUser (folder);
    const auto target = folder.getChildFile ("tycmd");

    const auto steps = ForkedChild::run ([&]
    {
        juce::StringArray out;
        auto step = [&] (const juce::String& text, int requiredPermissions)
        {
            const auto result = describe (WholeFile::replace (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0755, requiredPermissions));
            out.add (result + " " + modeOf (target) + " " + target.loadFileAsString().quoted());
        };

        step ("new", 0);
        ::chmod (target.getFullPathName().toRawUTF8(), 0700);
        step ("writable", 0);
        ::chmod (target.getFullPathName().toRawUTF8(), 0555);
        step ("read-only", 0);

        for (const auto mode : { 0000, 0100, 0200, 0444 })
        {
            for (const auto* held : { "tool", "old" })
            {
                ::chmod (target.getFullPathName().toRawUTF8(), 0600);
                WholeFile::replaceText (target, held);
                ::chmod (target.getFullPathName().toRawUTF8(), (mode_t) mode);
                step ("tool", 0755);
            }
        }

        ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
        out.add (describe (WholeFile::replaceText (folder.getChildFile ("other"), "in a read-only folder")));
        return out.joinIntoString ("\n").toStdString();
    }, { RLIM_INFINITY, true });

    juce::StringArray expected { "ok 755 \"new\"",
                                 "ok 700 \"writable\"",
                                 "cannot replace " + target.getFullPathName() + ": Permission denied (EACCES) 555 \"writable\"" };

    for (int i = 0; i < 8; ++i)
        expected.add ("ok 755 \"tool\"");

    expected.add ("cannot open " + folder.getFullPathName() + "/.other.new: Permission denied (EACCES)");
    EXPECT_EQ (steps, expected.joinIntoString ("\n").toStdString());
}

// What is written at every start mostly holds its bytes already: it is not written again, even
// where it may not be, and a copy that a killed writer left still goes.
TEST (WholeFile, AFileThatHoldsTheBytesAlreadyIsNotWritten)
{
    const TestFolder folder;
    const auto target = folder.write ("tycmd", "#!/bin/sh\n");
    folder.write (".tycmd.new", "#!/bin");
    ::chmod (target.getFullPathName().toRawUTF8(), 0555);

    struct stat before {}, after {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &before), 0);
    EXPECT_EQ (describe (WholeFile::replaceText (target, "#!/bin/sh\n", 0755)), "ok");
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &after), 0);

    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (modeOf (target), "555");
    EXPECT_EQ (namesIn (folder.getFolder()), juce::StringArray ("tycmd"));

    // Nothing, where nothing is: an empty table's file.
    const auto empty = folder.write ("devices.dat", "");
    EXPECT_EQ (describe (WholeFile::replace (empty, "", 0)), "ok");
    EXPECT_EQ (empty.getSize(), 0);
}

// A writer killed while it writes leaves at most one copy behind, which the next one takes over.
TEST (WholeFile, WritersKilledWhileWritingLeaveOneCopyAtMost)
{
    const TestFolder folder;
    const auto target = folder.write ("devices.dat", "1:kick");
    const auto copy = WholeFile::getTemporaryFile (target);
    const std::string large (16 * 1024 * 1024, 'x'); // long enough to be killed in the middle

    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        bool killedWhileWriting = false;

        // A kill that comes once the writer has finished its copy is tried again.
        for (int attempt = 0; attempt < 20 && ! killedWhileWriting; ++attempt)
        {
            // The copy an earlier writer left is emptied: bytes in it are then this writer's.
            if (copy.existsAsFile())
            {
                ASSERT_EQ (::truncate (copy.getFullPathName().toRawUTF8(), 0), 0);
            }

            const auto pid = ::fork();
            ASSERT_GE (pid, 0);

            if (pid == 0)
            {
                // Each copy differs from the file it replaces, so that every one is written.
                auto bytes = large;

                for (int n = 0;; ++n)
                {
                    bytes[0] = n % 2 == 0 ? 'a' : 'b';
                    WholeFile::replace (target, bytes.data(), bytes.size());
                }
            }

            // Killed as soon as it has written into its copy.
            const auto until = juce::Time::getMillisecondCounter() + 10000;

            while (copy.getSize() == 0 && juce::Time::getMillisecondCounter() < until)
                std::this_thread::yield();

            ::kill (pid, SIGKILL);
            int status = 0;
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);

            // Part of its bytes, never renamed over the target.
            killedWhileWriting = copy.getSize() > 0 && copy.getSize() < (juce::int64) large.size();

            EXPECT_LE (folder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 2);
            EXPECT_TRUE (target.getSize() == 6 || target.getSize() == (juce::int64) large.size());
        }

        EXPECT_TRUE (killedWhileWriting);
    }

    EXPECT_TRUE (WholeFile::replaceText (target, "2:snare"));
    EXPECT_EQ (target.loadFileAsString(), "2:snare");
    EXPECT_EQ (namesIn (folder.getFolder()), juce::StringArray ("devices.dat"));
}

TEST (WholeFile, RemovesOnlyTheCopiesThatJucesReplacementLeftOfTheTarget)
{
    const TestFolder folder;

    for (const auto* name : { "devices.dat", ".devices_temp1a2b3c4d.dat", ".devices_tempffffffff_temp7.dat", // JUCE's
                              "devices.dat.backup", ".devices_temp.dat", ".devices_tempXY.dat", ".devices_temp12.txt",
                              ".tycmd_temp1234", ".devices_temp12_temp.dat" })
        folder.write (name, "x");

    WholeFile::removeOldTemporaries (folder.getFolder().getChildFile ("devices.dat"));

    EXPECT_EQ (namesIn (folder.getFolder()), juce::StringArray ({ ".devices_temp.dat", ".devices_temp12.txt", ".devices_temp12_temp.dat",
                                                                  ".devices_tempXY.dat", ".tycmd_temp1234", "devices.dat", "devices.dat.backup" }));

    // An extensionless target such as the board tool.
    WholeFile::removeOldTemporaries (folder.getFolder().getChildFile ("tycmd"));
    EXPECT_FALSE (folder.getFolder().getChildFile (".tycmd_temp1234").exists());
}

// The size that stat gives is no guide: /proc says 0 and sysfs a page, whatever they hold. What
// is no regular file is refused without waiting for a writer.
TEST (WholeFile, ReadsAFileWholeOrSaysWhy)
{
    const TestFolder folder;
    const auto file = folder.write ("devices.dat", std::string ("1:kick\0\xff", 8));
    const auto path = folder.getFolder().getFullPathName();
    const auto pipe = folder.getFolder().getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const auto socket = folder.getFolder().getChildFile ("socket");
    const juce::ScopeGuard removeSocket { [&] { ::unlink (socket.getFullPathName().toRawUTF8()); } }; // the folder's removal leaves it
    ASSERT_TRUE (makeSocket (socket));

    const juce::File processArguments ("/proc/self/cmdline"), processorsOnline ("/sys/devices/system/cpu/online");

    struct Case
    {
        const char* name;
        juce::File file;
        size_t maxSize;
        juce::String result;
        juce::MemoryBlock bytes;
    };

    const Case cases[] = {
        { "whole", file, 8, "ok", juce::MemoryBlock ("1:kick\0\xff", 8) },
        { "too large", file, 7, "cannot read " + file.getFullPathName() + ": it is larger than 7 bytes", {} },
        { "missing", folder.getFolder().getChildFile ("gone"), 8, "cannot read " + path + "/gone: No such file or directory (ENOENT)", {} },
        { "a folder", folder.getFolder(), 8, "cannot read " + path + ": Is a directory (EISDIR)", {} },
        { "a pipe without a writer", pipe, 8, "cannot read " + pipe.getFullPathName() + ": it is not a regular file", {} },
        { "a device", juce::File ("/dev/null"), 8, "cannot read /dev/null: it is not a regular file", {} },
        { "a socket", socket, 8, "cannot read " + socket.getFullPathName() + ": No such device or address (ENXIO)", {} },
        { "stat says 0 bytes", processArguments, 4096, "ok", bytesOf (processArguments) },
        { "stat says 0 bytes, it holds more than the bound", processArguments, 3, "cannot read /proc/self/cmdline: it is larger than 3 bytes", {} },
        { "stat says 4096 bytes", processorsOnline, 64, "ok", bytesOf (processorsOnline) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes;
        EXPECT_EQ (describe (WholeFile::read (c.file, c.maxSize, bytes)), c.result);

        if (c.result == "ok")
        {
            EXPECT_GT (c.bytes.getSize(), 0u);
            EXPECT_EQ (bytes, c.bytes);
        }
    }
}

// The copy of a private file is private from its first byte on, also the one a killed writer
// leaves behind. Under a umask that lets others read new files, as most users have: under 077
// a copy made with the default mode would be private too, and nothing would be seen.
TEST (WholeFile, APrivateFilesCopyIsNeverReadableByOthers)
{
    struct ScopedUmask
    {
        const mode_t callers = ::umask (022);
        ~ScopedUmask() { ::umask (callers); }
    } othersMayRead;

    const TestFolder folder;
    const auto target = folder.write ("devices.dat", "1:kick");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);
    const auto copy = WholeFile::getTemporaryFile (target);
    const std::string large[] = { std::string (16 * 1024 * 1024, 'x'), std::string (16 * 1024 * 1024, 'y') };

    const auto pid = ::fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        for (int round = 0;; ++round)
            WholeFile::replace (target, large[round % 2].data(), large[round % 2].size());
    }

    // Every mode the copy shows while the writer writes, then the one it leaves when killed.
    std::set<juce::String> modes;
    const auto until = juce::Time::getMillisecondCounter() + 1000;

    while (juce::Time::getMillisecondCounter() < until || modes.empty())
    {
        if (const auto mode = modeOf (copy); mode != "none")
            modes.insert (mode);

        if (juce::Time::getMillisecondCounter() > until + 10000)
            break;
    }

    ::kill (pid, SIGKILL);
    ASSERT_EQ (::waitpid (pid, nullptr, 0), pid);
    modes.insert (modeOf (copy));
    modes.erase ("none");

    EXPECT_EQ (modes, std::set<juce::String> { "600" });
    EXPECT_EQ (modeOf (target), "600");
}

namespace
{
/** Runs the body in a child (as the limits say) and, the moment the child makes the file in the
    folder, tells what the file's mode lets a stranger of the child's own group do with it: the
    kernel holds the child in that open until the test has looked (a fanotify permission event),
    so no race decides what is seen. Needs root.
*/
std::string runSeeingTheFileMade (const juce::File& folder, const juce::String& name, const std::function<std::string()>& body,
                                  ForkedChild::Limits limits, juce::String& whenMade)
{
    const int watch = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);

    if (watch < 0 || ::fanotify_mark (watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.getFullPathName().toRawUTF8()) != 0)
        return "no fanotify: " + std::string (std::strerror (errno));

    int answerHandle = -1;
    const auto pid = ForkedChild::start (body, limits, false, answerHandle);
    std::string answer;

    // Every open in the folder waits for a word: each is allowed once looked at.
    for (bool answered = false; ! answered;)
    {
        pollfd fds[] = { { watch, POLLIN, 0 }, { answerHandle, POLLIN, 0 } };

        if (::poll (fds, 2, 10000) <= 0)
            break;

        if ((fds[0].revents & POLLIN) != 0)
        {
            alignas (fanotify_event_metadata) char buffer[4096];
            const auto size = ::read (watch, buffer, sizeof (buffer));
            auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer);

            for (auto left = (long) size; FAN_EVENT_OK (event, left); event = FAN_EVENT_NEXT (event, left))
            {
                struct stat info {};
                const auto opened = juce::File ("/proc/self/fd/" + juce::String (event->fd)).getLinkedTarget();

                if (whenMade.isEmpty() && opened.getFileName() == name && ::fstat (event->fd, &info) == 0)
                {
                    // What one of the child's group, not its user, may do: asked of the kernel
                    // without opening the file, which would wait for this very loop.
                    const auto path = opened.getFullPathName();
                    const auto stranger = ForkedChild::run ([&]
                    {
                        if (::setgroups (0, nullptr) != 0 || ::setgid (info.st_gid) != 0 || ::setuid (info.st_uid + 1000) != 0)
                            return std::string ("no stranger");

                        const auto* file = path.toRawUTF8();
                        return std::string (::access (file, R_OK) == 0 ? "read" : "") + (::access (file, W_OK) == 0 ? " write" : "");
                    });

                    char mode[8];
                    std::snprintf (mode, sizeof (mode), "%o", (unsigned) (info.st_mode & 07777));
                    whenMade = "made " + juce::String (mode) + ", its group may: " + (stranger.empty() ? "nothing" : juce::String (stranger).trim());
                }

                const fanotify_response allow { event->fd, FAN_ALLOW };
                [[maybe_unused]] const auto written = ::write (watch, &allow, sizeof (allow));
                ::close (event->fd);
            }
        }

        if ((fds[1].revents & (POLLIN | POLLHUP)) != 0)
        {
            char buffer[4096];
            const auto count = ::read (answerHandle, buffer, sizeof (buffer));
            answered = count <= 0;
            answer.append (buffer, (size_t) juce::jmax ((ssize_t) 0, count));
        }
    }

    ::close (watch); // lets every open still waiting go on
    ::close (answerHandle);
    ::waitpid (pid, nullptr, 0);
    return answer;
}
} // namespace

// The copy is its writer's alone until it has its group, and gets its mode only then: at no
// moment may the writer's own group (others than the file's) read or write it, whatever the
// writer's umask. A file of the group audio rewritten by a member of it, and the board tool.
TEST (WholeFile, ACopyIsItsWritersAloneUntilItHasItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to watch the writer's opens and to run it and a stranger as other users";

    const auto group = ForkedChild::otherGroup();
    const auto nobodysGroup = ForkedChild::unprivilegedGroup();

    struct Case
    {
        const char* name;
        const char* file;
        int oldMode; // 0: there is none
        int permissions, required;
        mode_t umask;
        int mode;
        gid_t group;
    };

    const Case cases[] = {
        { "devices.dat readable by its group", "devices.dat", 0640, 0644, 0, 022, 0640, group },
        { "devices.dat writable by its group", "devices.dat", 0660, 0644, 0, 002, 0660, group },
        { "the board tool of the group", "tycmd", 0775, 0755, 0755, 002, 0775, group },
        { "a new board tool", "tycmd", 0, 0755, 0755, 002, 0755, nobodysGroup },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const TestFolder test;
        const auto folder = test.makeFolder ("home");
        ForkedChild::giveToUnprivilegedUser (folder);
        const auto target = folder.getChildFile (c.file);

        if (c.oldMode != 0)
        {
            test.write ("home/" + juce::String (c.file), "old");
            ForkedChild::giveToUnprivilegedUser (target);
            ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) c.oldMode), 0);
        }

        juce::String whenMade;
        const auto result = runSeeingTheFileMade (folder, WholeFile::getTemporaryFile (target).getFileName(), [&]
        {
            ::umask (c.umask);
            return describe (WholeFile::replaceText (target, "new", c.permissions)).toStdString();
        }, { RLIM_INFINITY, true, { group } }, whenMade);

        struct stat info {};
        ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);

        EXPECT_EQ (result, "ok");
        EXPECT_EQ (whenMade, "made 600, its group may: nothing");
        EXPECT_EQ (target.loadFileAsString(), "new");
        EXPECT_EQ ((int) (info.st_mode & 07777), c.mode);
        EXPECT_EQ (info.st_gid, c.group);
    }
}
