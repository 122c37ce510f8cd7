// The lock that keeps two programs from flashing one board at a time, taken by real processes.
#include "HoldingChild.h"
#include "ScopedEnvironment.h"
#include "TestFolder.h"
#include "connection/LogHolder.h"
#include "firmware/UploadLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    const auto folder = UploadLock::getFolder();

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

TEST (UploadLock, LivesInTheUsersRuntimeFolderOrElseTheDataFolder)
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ASSERT_TRUE (juce::File (runtime).isDirectory());
    EXPECT_EQ (UploadLock::getFolder(), juce::File (runtime).getChildFile ("tulo-uploads"));

    {
        const UploadLock lock (board ("1001", "usb-1-2"));
        struct stat info {};
        ASSERT_EQ (::stat (UploadLock::getFolder().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
    }

    const tulo::test::ScopedEnvironment noSession ("XDG_RUNTIME_DIR", "");
    EXPECT_EQ (UploadLock::getFolder(), tulo::getDataFolder().getChildFile ("uploads"));
}

// Where the folder cannot be made, nobody else is said to flash the board: the caller is told
// why the lock is missing.
TEST (UploadLock, AFolderThatCannotBeMadeIsAProblemNotAHolder)
{
    const TestFolder test;
    const tulo::test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", test.getFolder().getFullPathName());
    test.write ("tulo-uploads", "a file, where the folder belongs");

    const UploadLock lock (board ("1001", "usb-1-2"));

    EXPECT_FALSE (lock.isHeld());
    EXPECT_FALSE (lock.isHeldElsewhere());
    EXPECT_EQ (lock.getProblem(), "cannot make the folder " + test.getFolder().getChildFile ("tulo-uploads").getFullPathName());
}

TEST (UploadLock, NamesItsFilesSafelyWhateverTheBoardSays)
{
    struct Case
    {
        juce::String kind, text, name;
    };

    const Case cases[] = {
        { "serial", "1001", "serial-1001.lock" },
        { "location", "usb-1-2", "location-usb-1-2.lock" },
        { "serial", "../../etc/passwd", "serial-%2e%2e%2f%2e%2e%2fetc%2fpasswd.lock" },
        { "serial", "a:b\r\n", "serial-a%3ab%0d%0a.lock" },
        { "serial", juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9"), "serial-%c3%a9t%c3%a9.lock" },
        { "serial", juce::String::repeatedString ("x", 300), "serial-hash-" + juce::String::toHexString (juce::String::repeatedString ("x", 300).hashCode64()) + ".lock" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UploadLock::fileNameFor (c.kind, c.text), c.name);
}
