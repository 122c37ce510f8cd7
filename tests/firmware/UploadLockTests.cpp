// The lock that keeps two programs from flashing one board at a time, taken by real processes.
#include "ForkedChild.h"
#include "HoldingChild.h"
#include "MachineWideLocks.h"
#include "ScopedEnvironment.h"
#include "TestFolder.h"
#include "connection/LogHolder.h"
#include "firmware/UploadLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using tulo::BoardDevice;
using tulo::UploadLock;

namespace
{
BoardDevice board (const juce::String& serial, const juce::String& location)
{
    BoardDevice b;
    b.serial = serial;
    b.location = location;
    b.tag = serial + "-Teensy";
    return b;
}

/** Another program that takes the lock for the board and holds it until it is ended. */
std::unique_ptr<tulo::test::HoldingChild> flashingElsewhere (const BoardDevice& flashed)
{
    return std::make_unique<tulo::test::HoldingChild> ([flashed]
    {
        static const UploadLock lock (flashed);
        return std::string (lock.isHeld() ? "held" : "not held");
    });
}

/** The permission bits, or -1 for nothing there. */
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::StringArray fileNamesOf (const BoardDevice& flashed)
{
    return { UploadLock::fileNameFor ("serial", flashed.serial), UploadLock::fileNameFor ("location", flashed.location) };
}
} // namespace

TEST (UploadLock, ABoardThatAnotherProgramFlashesIsRefusedByItsSerialOrItsLocation)
{
    const auto flashed = board ("1001", "usb-1-2");

    struct Case
    {
        const char* name;
        BoardDevice board;
        bool refused;
    };

    const Case cases[] = {
        { "the same board", flashed, true },
        { "in its boot loader, with another serial", board ("3e9", "usb-1-2"), true },
        { "at another location", board ("1001", "usb-1-3"), true },
        { "another board", board ("1002", "usb-1-3"), false },
        { "another board without a serial", board ("", "usb-1-4"), false },
    };

    const auto holder = flashingElsewhere (flashed);
    ASSERT_EQ (holder->getAnswer(), "held");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const UploadLock lock (c.board);

        EXPECT_EQ (lock.isHeldElsewhere(), c.refused);
        EXPECT_EQ (lock.isHeld(), ! c.refused);
        EXPECT_EQ (lock.getProblem(), "");
    }
}

// However the holder ends, the board is free again; a lock let go leaves no file behind.
TEST (UploadLock, IsFreeOnceItsHolderHasEndedAndLeavesNothing)
{
    const auto flashed = board ("1001", "usb-1-2");
    const auto folder = UploadLock::getMachineFolder();

    auto killed = flashingElsewhere (flashed);
    ASSERT_EQ (killed->getAnswer(), "held");
    EXPECT_TRUE (UploadLock (flashed).isHeldElsewhere());
    killed->end();

    {
        const UploadLock lock (flashed);
        EXPECT_TRUE (lock.isHeld());
        EXPECT_TRUE (UploadLock (flashed).isHeldElsewhere()); // a second upload of this program
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_TRUE (UploadLock (flashed).isHeld());
}

// Where every program on the machine looks, unless the system names another folder (as each
// test process does, for a folder of its own); files that every user can open to test the
// lock, whatever the umask of the program that made them.
TEST (UploadLock, LivesInTheMachinesLockFolderInFilesThatEveryUserCanOpen)
{
    EXPECT_EQ (UploadLock::getMachineFolder().getFullPathName(), juce::SystemStats::getEnvironmentVariable (UploadLock::folderVariable, {}));

    {
        const tulo::test::MachineWideLocks machine;
        EXPECT_EQ (UploadLock::getMachineFolder(), juce::File ("/run/lock"));
    }

    const auto flashed = board ("1001", "usb-1-2");
    const auto previousMask = ::umask (077);
    const UploadLock lock (flashed);
    ::umask (previousMask);

    EXPECT_TRUE (lock.isHeld());
    EXPECT_EQ (lock.getFallbackReason(), "");

    for (const auto& name : fileNamesOf (flashed))
        EXPECT_EQ (modeOf (UploadLock::getMachineFolder().getChildFile (name)), 0644) << name;
}

TEST (UploadLock, ItsFallbackIsTheUsersRuntimeFolderOrElseTheDataFolder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ASSERT_TRUE (juce::File (runtime).isDirectory());
    EXPECT_EQ (UploadLock::getUserFolder(), juce::File (runtime).getChildFile ("tulo-uploads"));

    const tulo::test::ScopedEnvironment noSession ("XDG_RUNTIME_DIR", "");
    EXPECT_EQ (UploadLock::getUserFolder(), tulo::getDataFolder().getChildFile ("uploads"));
}

// A file that the machine's folder cannot give goes into the user's private folder, and the
// caller is told why; the user's own uploads still keep off the board.
TEST (UploadLock, WhereTheMachinesFolderCannotServeTheUsersFolderDoesAndTheReasonIsGiven)
{
    const TestFolder test;
    const auto& path = test.getFolder().getFullPathName();
    const tulo::test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", test.makeFolder ("run").getFullPathName());
    const auto userFolder = UploadLock::getUserFolder();
    const auto machine = test.makeFolder ("lock");
    const auto flashed = board ("1001", "usb-1-2");
    const auto serialFile = machine.getChildFile (fileNamesOf (flashed)[0]);
    test.write ("a file", "where the folder belongs");
    test.write ("elsewhere", "");

    struct Case
    {
        const char* name;
        juce::String folder;
        std::function<void()> prepare;
        juce::String reason;
        bool locationInMachineFolder;
    };

    const Case cases[] = {
        { "no such folder", path + "/absent", [] {}, "cannot use " + path + "/absent: No such file or directory (ENOENT)", false },
        { "a file, not a folder", path + "/a file", [] {}, "cannot use " + path + "/a file: not a folder", false },
        { "a relative name", "lock", [] {}, "TULO_LOCK_DIR does not name a folder by its full path", false },
        { "a FIFO that another user put at the serial's name", machine.getFullPathName(),
          [&] { ASSERT_EQ (::mkfifo (serialFile.getFullPathName().toRawUTF8(), 0666), 0); },
          "cannot lock " + serialFile.getFullPathName() + ": not a regular file", true },
        { "a link at the serial's name", machine.getFullPathName(),
          [&] { ASSERT_EQ (::symlink ((path + "/elsewhere").toRawUTF8(), serialFile.getFullPathName().toRawUTF8()), 0); },
          "cannot open " + serialFile.getFullPathName() + ": Too many levels of symbolic links (ELOOP)", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const tulo::test::ScopedEnvironment folder (UploadLock::folderVariable, c.folder);
        c.prepare();

        {
            const UploadLock lock (flashed);
            EXPECT_TRUE (lock.isHeld());
            EXPECT_EQ (lock.getProblem(), "");
            EXPECT_EQ (lock.getFallbackReason(), c.reason);
            EXPECT_EQ (modeOf (userFolder), 0700);
            EXPECT_TRUE (userFolder.getChildFile (fileNamesOf (flashed)[0]).existsAsFile());
            EXPECT_EQ (machine.getChildFile (fileNamesOf (flashed)[1]).existsAsFile(), c.locationInMachineFolder);
            EXPECT_TRUE (UploadLock (flashed).isHeldElsewhere());
        }

        EXPECT_EQ (userFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        ::unlink (serialFile.getFullPathName().toRawUTF8());
        EXPECT_EQ (machine.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Where no folder serves, nobody else is said to flash the board: the caller is told why the
// lock is missing.
TEST (UploadLock, AFolderThatCannotBeMadeIsAProblemNotAHolder)
{
    const TestFolder test;
    const tulo::test::ScopedEnvironment machine (UploadLock::folderVariable, test.getFolder().getChildFile ("absent").getFullPathName());
    const tulo::test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", test.getFolder().getFullPathName());
    test.write ("tulo-uploads", "a file, where the folder belongs");

    const UploadLock lock (board ("1001", "usb-1-2"));

    EXPECT_FALSE (lock.isHeld());
    EXPECT_FALSE (lock.isHeldElsewhere());
    EXPECT_EQ (lock.getProblem(), "cannot make the folder " + test.getFolder().getChildFile ("tulo-uploads").getFullPathName());
    EXPECT_NE (lock.getFallbackReason(), "");
}

// The names do not show other users which boards the user has, and stand whatever the board
// says: the program's prefix and the SHA-256 of the kind and the text.
TEST (UploadLock, NamesItsFilesByAHashOfTheSerialOrLocation)
{
    struct Case
    {
        juce::String kind, text, hash;
    };

    const Case cases[] = {
        { "serial", "1001", "d69158f3cdf985f53abfefae4e81c6af11ca166c2777397c5b8d84492c728ff4" },
        { "location", "usb-1-2", "ee18a4297730fb01840e988e590fff0d2e63971f6d37d222f736b51133b72d82" },
        { "serial", "../../etc/passwd", "e3d111966f7accec3998bedbfcec47230c20b933c2c6009acd90871d7a9b85d7" },
        { "serial", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), "b76219aa1b8246680d99388a48c9373801b02f6b104fa70fed6340b4dd964453" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UploadLock::fileNameFor (c.kind, c.text), "tulo-upload-" + c.hash + ".lock");

    EXPECT_NE (UploadLock::fileNameFor ("serial", "1001"), UploadLock::fileNameFor ("location", "1001"));
    EXPECT_EQ (UploadLock::fileNameFor ("serial", juce::String::repeatedString ("x", 300)).length(), 81);
}

namespace
{
/** What tells one instance of the program from another: the user that runs it and the
    folders of its environment.
*/
struct Instance
{
    juce::String home;
    juce::String runtime; // none: no session runtime folder, as under sudo
    bool anotherUser = false;
};

/** An instance of that kind that takes the upload lock for the board; when it holds, it keeps
    the lock until it is ended, else it lets go before it answers.
*/
std::function<std::string()> takingUploadLock (const Instance& instance, const BoardDevice& flashed, bool holds)
{
    return [instance, flashed, holds]
    {
        ::setenv ("HOME", instance.home.toRawUTF8(), 1);

        if (instance.runtime.isEmpty())
            ::unsetenv ("XDG_RUNTIME_DIR");
        else
            ::setenv ("XDG_RUNTIME_DIR", instance.runtime.toRawUTF8(), 1);

        const auto describe = [] (const UploadLock& lock)
        {
            const auto state = lock.isHeld() ? juce::String ("held") : lock.isHeldElsewhere() ? "held elsewhere" : "not held: " + lock.getProblem();
            return (state + (lock.getFallbackReason().isEmpty() ? "" : ", falling back: " + lock.getFallbackReason())).toStdString();
        };

        if (holds)
        {
            static const UploadLock lock (flashed);
            return describe (lock);
        }

        const UploadLock lock (flashed);
        return describe (lock);
    };
}

tulo::test::ForkedChild::Limits limitsOf (const Instance& instance)
{
    tulo::test::ForkedChild::Limits limits;
    limits.unprivileged = instance.anotherUser;
    return limits;
}

/** Two instances of the program that take the lock for one board, one after the other. */
struct HolderAndTaker
{
    const char* name;
    Instance holder, taker;
};

/** Runs each case on a board of its own, with serials made of the prefix and the case's row:
    the taker is refused while the holder lives, and holds once it has ended.
*/
void checkOneFlashPerBoard (const tulo::test::MachineWideLocks& machine, const std::vector<HolderAndTaker>& cases, const juce::String& prefix)
{
    int row = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto serial = tulo::test::MachineWideLocks::uniqueSerial (prefix + juce::String (row++));
        const auto flashed = board (serial, "usb-test-" + serial);
        const auto taking = [&] { return tulo::test::ForkedChild::run (takingUploadLock (c.taker, flashed, false), limitsOf (c.taker)); };

        auto holder = std::make_unique<tulo::test::HoldingChild> (takingUploadLock (c.holder, flashed, true), limitsOf (c.holder));
        ASSERT_EQ (holder->getAnswer(), "held");
        EXPECT_EQ (machine.filesOf (flashed).joinIntoString (", "), fileNamesOf (flashed).joinIntoString (", "));

        for (const auto& name : fileNamesOf (flashed))
            EXPECT_EQ (modeOf (UploadLock::getMachineFolder().getChildFile (name)), 0644) << name;

        EXPECT_EQ (machine.namesShowing (serial).joinIntoString (", "), "");
        EXPECT_EQ (taking(), "held elsewhere");

        holder->end();
        EXPECT_EQ (machine.filesOf (flashed).joinIntoString (", "), fileNamesOf (flashed).joinIntoString (", "));
        EXPECT_EQ (taking(), "held");

        {
            const UploadLock mine (flashed);
            EXPECT_TRUE (mine.isHeld());
        }

        EXPECT_EQ (machine.filesOf (flashed).joinIntoString (", "), "");
    }
}

/** HOMEs where the program has run (their data folders are there), and a session. */
struct Homes
{
    Homes()
    {
        homeA.makeFolder (".config/Tulo");
        homeB.makeFolder (".config/Tulo");
    }

    const TestFolder homeA, homeB, session;
    const Instance desktop { homeA.getFolder().getFullPathName(), session.getFolder().getFullPathName() };
    const Instance otherHome { homeB.getFolder().getFullPathName(), session.getFolder().getFullPathName() };
    const Instance noSession { homeA.getFolder().getFullPathName(), {} };
    const Instance otherHomeNoSession { homeB.getFolder().getFullPathName(), {} };
    const Instance anotherUser { "/nonexistent", {}, true };
};
} // namespace

// The holders below that run as another user go with the test however it ends, as every
// holder does: the change of user must not clear the signal that ends them.
TEST (UploadLock, AHolderOfAnotherUserGoesWithTheTest)
{
    if (const auto why = tulo::test::ForkedChild::whyNoOtherUser(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const tulo::test::HoldingChild holder ([]
    {
        int signal = 0;
        ::prctl (PR_GET_PDEATHSIG, &signal);
        return std::to_string (signal) + " " + std::to_string (::geteuid());
    }, limitsOf ({ "/nonexistent", {}, true }));

    const auto answer = juce::StringArray::fromTokens (holder.getAnswer(), false);
    EXPECT_EQ (answer[0], juce::String (SIGKILL));
    EXPECT_NE (answer[1], juce::String ((int) ::geteuid()));
}

// One flash per board on the machine, whatever the program's environment: an instance with
// another HOME, or without the session's runtime folder (as under sudo), refuses a board that
// one holds, as two in one session do. The lock files that a killed holder left serve the next
// holder, and the holder that made them removes them. Other test runs on the machine share the
// folder: the boards' serials are this run's own.
TEST (UploadLock, OneFlashPerBoardOnTheMachineWhateverTheEnvironment)
{
    const tulo::test::MachineWideLocks machine;

    if (const auto why = machine.whyUnavailable(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const Homes homes;
    checkOneFlashPerBoard (machine, { { "another HOME in the same session", homes.desktop, homes.otherHome },
                                      { "two HOMEs without a session", homes.noSession, homes.otherHomeNoSession },
                                      { "one in the session and one without it, as under sudo", homes.desktop, homes.otherHomeNoSession } },
                           "81");
}

// And whoever runs it: an instance of another user refuses a board that one holds, and the lock
// files that either left serve the other.
TEST (UploadLock, OneFlashPerBoardOnTheMachineWhoeverRunsTheProgram)
{
    const tulo::test::MachineWideLocks machine;

    if (const auto why = machine.whyUnavailable(); why.isNotEmpty())
        GTEST_SKIP() << why;

    if (const auto why = tulo::test::ForkedChild::whyNoOtherUser(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const Homes homes;
    checkOneFlashPerBoard (machine, { { "another user takes", homes.desktop, homes.anotherUser },
                                      { "another user holds", homes.anotherUser, homes.desktop } },
                           "82");
}

namespace
{
/** How this process has each file open: "read-only" or "read-write" (what a lock on a network
    file system depends on: it needs writing), "closed" where no descriptor leads to it.
*/
juce::StringArray openModesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray modes;

    for (const auto& file : files)
    {
        juce::String mode ("closed");

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*", juce::File::findFilesAndDirectories))
        {
            if (entry.getFile().getLinkedTarget() != file)
                continue;

            const auto flags = ::fcntl (entry.getFile().getFileName().getIntValue(), F_GETFL);
            mode = flags < 0 ? "unknown" : (flags & O_ACCMODE) == O_RDONLY ? "read-only" : "read-write";
        }

        modes.add (mode);
    }

    return modes;
}
} // namespace

// A lock on a network file system (the user's HOME on NFS, say) holds only on a file open for
// writing. The user's own lock files, in the user's folder or the machine's, are open so;
// only a file that another user made in the machine's folder is open for reading only, which
// is all that such a folder lets the user do with it.
TEST (UploadLock, ItsFilesAreOpenForWritingWhereTheUserMayWriteThem)
{
    if (const auto why = tulo::test::ForkedChild::whyNoOtherUser(); why.isNotEmpty())
        GTEST_SKIP() << why;

    const TestFolder test;
    const auto machine = test.makeFolder ("lock");
    ASSERT_EQ (::chmod (machine.getFullPathName().toRawUTF8(), 01777), 0);
    const auto runtime = test.makeFolder ("run");
    tulo::test::ForkedChild::giveToUnprivilegedUser (runtime);
    const tulo::test::ScopedEnvironment session ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    const auto userFolder = runtime.getChildFile ("tulo-uploads");
    const auto flashed = board ("1001", "usb-1-2");
    const auto names = fileNamesOf (flashed);

    struct Case
    {
        const char* name;
        juce::File folder;
        bool serialFileOfAnotherUser;
        const char* modes;
    };

    const Case cases[] = {
        { "in the user's folder", userFolder, false, "read-write, read-write" },
        { "in the machine's folder", machine, false, "read-write, read-write" },
        { "in the machine's folder, the serial's file made by another user", machine, true, "read-only, read-write" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const tulo::test::ScopedEnvironment folder (UploadLock::folderVariable, c.folder == machine ? machine.getFullPathName()
                                                                                                    : test.getFolder().getChildFile ("absent").getFullPathName());
        const auto serialFile = c.folder.getChildFile (names[0]);

        if (c.serialFileOfAnotherUser)
            test.write ("lock/" + names[0], "");

        const auto modes = tulo::test::ForkedChild::run ([&]
        {
            const UploadLock lock (flashed);
            return (juce::String (lock.isHeld() ? "held: " : "not held: ")
                    + openModesOf ({ serialFile, c.folder.getChildFile (names[1]) }).joinIntoString (", ")).toStdString();
        }, limitsOf ({ {}, {}, true }));

        EXPECT_EQ (modes, "held: " + std::string (c.modes));
        ::unlink (serialFile.getFullPathName().toRawUTF8());
    }
}
