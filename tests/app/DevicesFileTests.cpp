#include "ForkedChild.h"
#include "LogWatcher.h"
#include "PseudoTerminal.h"
#include "TestFolder.h"
#include "app/AppModel.h"
#include "connection/LogHolder.h"
#include "connection/WholeFile.h"
#include "firmware/TyCmd.h"
#include "firmware/UploadLock.h"
#include "presets/ModelDefinitions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Devices = tulo::DevicesFile::Devices;

namespace
{

struct ReadCase
{
    const char* name;
    const char* text;
    Devices expected;
};

void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.name; }

const ReadCase readCases[] = {
    { "Empty", "", {} },
    { "OneLine", "1001:kick", { { "1001", "kick" } } },
    { "MixedLineEnds", "1:kick\r\n2:snare\n3:hihat\r4:clap", { { "1", "kick" }, { "2", "snare" }, { "3", "hihat" }, { "4", "clap" } } },
    { "SkipsLinesWithoutColonEmptyAndTwoColons", "1:kick\nnocolon\n\n2:snare:extra", { { "1", "kick" } } },
    { "LaterLineReplaces", "7:kick\r\n7:snare", { { "7", "snare" } } },
    { "EndingWithColonGivesEmptyType", "9:", { { "9", "" } } },
    { "BeginningWithColonGivesEmptySerial", ":hihat", { { "", "hihat" } } },
    { "NothingTrimmed", " 5 : kick ", { { " 5 ", " kick " } } },
    { "TrailingLineEnd", "1:kick\r\n", { { "1", "kick" } } },
};

class DevicesFileReading : public testing::TestWithParam<ReadCase> {};

} // namespace

TEST_P (DevicesFileReading, FollowsTheLineRules)
{
    EXPECT_EQ (tulo::DevicesFile::parse (GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P (Texts, DevicesFileReading, testing::ValuesIn (readCases),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (DevicesFile, WritesSerialTextOrderWithCrLfBetweenLinesOnly)
{
    const Devices devices { { "9", "kick" }, { "10", "snare" }, { "B2", "hihat" }, { "A1", "clap" } };
    EXPECT_EQ (tulo::DevicesFile::format (devices), juce::String ("10:snare\r\n9:kick\r\nA1:clap\r\nB2:hihat"));
    EXPECT_EQ (tulo::DevicesFile::format ({}), juce::String());
}

TEST (DevicesFile, ReadingLogsEachAcceptedLine)
{
    const auto file = tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("1001:kick\nno colon here\n\n1002:snare:x");

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();

    EXPECT_EQ (model.knownDevices, (Devices { { "1001", "kick" } }));
    EXPECT_EQ (log.countLinesStartingWith ("AppModel::Reading devices file"), 1);
    EXPECT_EQ (log.countLinesStartingWith ("AppModel:: adding known device: "), 1);
    EXPECT_TRUE (log.getText().contains ("AppModel:: adding known device: 1001 -> kick"));
    EXPECT_EQ (model.getDevicesFile(), file);
    file.deleteFile();
}

TEST (DevicesFile, MissingFileGivesEmptyTableWithoutLogLine)
{
    const auto folder = tulo::AppModel::getDevicesFolder();
    folder.deleteRecursively();

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();

    EXPECT_TRUE (model.knownDevices.empty());
    EXPECT_FALSE (log.getText().contains ("AppModel::"));
}

//==============================================================================
namespace
{
/** A module for the board with the serial, its handshake having reported the type; not connected. */
struct ReportedModule
{
    ReportedModule (const juce::String& serial, const juce::String& type)
    {
        board.location = "usb-" + serial;
        board.serial = serial;
        module = std::make_unique<tulo::HardwareModule> (juce::ValueTree (juce::Identifier (board.location)), nullptr, board);
        module->model.type = type;
    }

    tulo::BoardDevice board;
    std::unique_ptr<tulo::HardwareModule> module;
};

juce::File knownDevicesFile()
{
    return tulo::AppModel::getDevicesFolder().getChildFile ("devices.dat");
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
}
} // namespace

TEST (DevicesFile, TwoInstancesOnOneHomeKeepEachOthersEntries)
{
    knownDevicesFile().getParentDirectory().createDirectory();
    knownDevicesFile().replaceWithText ("1:kick");

    tulo::AppModel first, second;
    first.readDevicesFile();
    second.readDevicesFile();

    first.addToKnownDevices (*ReportedModule ("2", "snare").module);
    second.addToKnownDevices (*ReportedModule ("3", "hihat").module);
    EXPECT_EQ (bytesOf (knownDevicesFile()), "1:kick\r\n2:snare\r\n3:hihat");

    // The type that the other instance stored first stays, in the file and in this table.
    second.addToKnownDevices (*ReportedModule ("2", "clap").module);
    EXPECT_EQ (bytesOf (knownDevicesFile()), "1:kick\r\n2:snare\r\n3:hihat");
    EXPECT_EQ (second.knownDevices, (Devices { { "1", "kick" }, { "2", "snare" }, { "3", "hihat" } }));
    knownDevicesFile().deleteFile();
}

// Lines of other versions (a drum type this one does not know) and lines that are no entry stay
// as they were, byte for byte; only entries without a type go.
TEST (DevicesFile, ARewriteKeepsWhatItDoesNotUnderstand)
{
    knownDevicesFile().getParentDirectory().createDirectory();
    const std::string written = "9:\r\n8:cowbell\n# my drums\r\n7001:clap:extra\r\n\xff:kick\r\n\r\n1:kick";
    ASSERT_TRUE (tulo::WholeFile::replace (knownDevicesFile(), written.data(), written.size()));
    const std::string kept = "8:cowbell\r\n# my drums\r\n7001:clap:extra\r\n\xff:kick\r\n1:kick";

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();
    std::vector<juce::String> published;
    model.getKnownDeviceObservable().subscribe ([&] (const juce::String& serial) { published.push_back (serial); });

    model.addToKnownDevices (*ReportedModule ("7", "").module);
    model.addToKnownDevices (*ReportedModule ("6", "BD").module);
    EXPECT_EQ (bytesOf (knownDevicesFile()), kept);
    EXPECT_FALSE (model.isKnownDevice ("7"));

    // Another version's entry is kept for it, but this one neither recovers nor types a board by it.
    model.addToKnownDevices (*ReportedModule ("8", "kick").module);
    EXPECT_EQ (bytesOf (knownDevicesFile()), kept);
    EXPECT_FALSE (model.isKnownDevice ("8"));
    EXPECT_TRUE (model.isKnownDevice ("1"));

    // A serial stored without a type takes the first real one.
    model.addToKnownDevices (*ReportedModule ("9", "snare").module);
    EXPECT_EQ (bytesOf (knownDevicesFile()), kept + "\r\n9:snare");
    EXPECT_EQ (model.knownDevices.at ("9"), "snare");
    EXPECT_TRUE (model.isKnownDevice ("9"));
    EXPECT_FALSE (log.getText().contains ("not updated"));
    EXPECT_EQ (published, (std::vector<juce::String> { "7", "6", "8", "9" }));
    knownDevicesFile().deleteFile();
}

TEST (DevicesFile, WritersInSeveralProcessesLoseNoEntry)
{
    const TestFolder folder;
    const auto file = folder.getFolder().getChildFile ("devices.dat");
    constexpr int processes = 4, entriesEach = 40;

    // Each process adds its entries one by one, from a table that holds only its own.
    auto writeEntries = [&file] (int process)
    {
        tulo::DevicesFile::Devices own;
        bool allWritten = true;

        for (int i = 0; i < entriesEach; ++i)
        {
            own[juce::String (process) + "-" + juce::String (i)] = "kick";
            allWritten = tulo::DevicesFile::merge (file, own) && allWritten;
        }

        return allWritten;
    };

    std::vector<pid_t> children;

    for (int p = 1; p < processes; ++p)
    {
        const pid_t pid = fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
            _exit (writeEntries (p) ? 0 : 1);

        children.push_back (pid);
    }

    EXPECT_TRUE (writeEntries (0));

    for (const auto pid : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }

    Devices onDisk;
    ASSERT_TRUE (tulo::DevicesFile::read (file, onDisk));
    EXPECT_EQ (onDisk.size(), (size_t) (processes * entriesEach));

    // Nothing half-written is left beside the file.
    EXPECT_EQ (folder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 2); // the file and its lock
}

// On a disk that fills up, or in a folder or file that may not be written, the known boards are
// never lost: the file keeps what it held until a whole new copy has been written, its mode
// included, and the reason is told with the path.
TEST (DevicesFile, AFileThatCannotBeWrittenStaysAsItWasAndSaysWhy)
{
    struct Case
    {
        const char* name;
        tulo::test::ForkedChild::Limits limits;
        int folderMode, fileMode;
        const char* failure; // the file that failed, and why
    };

    const Case cases[] = {
        { "full disk", { 8, true }, 0755, 0644, ".devices.dat.new: File too large (EFBIG)" },
        { "read-only folder", { RLIM_INFINITY, true }, 0555, 0644, "devices.lock: Permission denied (EACCES)" },
        { "read-only file", { RLIM_INFINITY, true }, 0755, 0444, "devices.dat: Permission denied (EACCES)" },
        { "writable file", { RLIM_INFINITY, true }, 0755, 0600, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const TestFolder test;
        const auto folder = test.makeFolder ("tulo");
        const auto file = folder.getChildFile ("devices.dat");
        ASSERT_TRUE (tulo::WholeFile::replaceText (file, "1:kick\r\n2:snare", c.fileMode));
        ::chmod (folder.getFullPathName().toRawUTF8(), (mode_t) c.folderMode);

        // The user's own folder and file, as the child's user sees them.
        tulo::test::ForkedChild::giveToUnprivilegedUser (folder);
        tulo::test::ForkedChild::giveToUnprivilegedUser (file);

        const auto result = tulo::test::ForkedChild::run ([&]
        {
            tulo::DevicesFile::Devices added { { "3", "hihat" } };
            const auto written = tulo::DevicesFile::merge (file, added);
            return (written.wasOk() ? juce::String ("ok") : written.getErrorMessage()).toStdString();
        }, c.limits);

        if (c.failure != nullptr)
        {
            EXPECT_TRUE (juce::String (result).endsWith (folder.getFullPathName() + "/" + c.failure)) << result;
            EXPECT_EQ (bytesOf (file), "1:kick\r\n2:snare");
        }
        else
        {
            EXPECT_EQ (result, "ok");
            EXPECT_EQ (bytesOf (file), "1:kick\r\n2:snare\r\n3:hihat");
        }

        struct stat info {};
        ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, (mode_t) c.fileMode);
        EXPECT_FALSE (tulo::WholeFile::getTemporaryFile (file).exists());
    }
}

namespace
{
/** The group, mode and bytes of what stands at the path (not what a link there leads to). */
juce::String describeFile (const juce::File& file)
{
    struct stat info {};

    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "nothing";

    char mode[8];
    std::snprintf (mode, sizeof (mode), "%o", (unsigned) (info.st_mode & 07777));
    return juce::String (S_ISLNK (info.st_mode) ? "link " : "") + "group " + juce::String ((int) info.st_gid) + " mode " + juce::String (mode) + " "
         + juce::String (bytesOf (file)).quoted();
}
} // namespace

// The members of the file's group keep it, whoever rewrites it. Where the writer may not give
// the copy that group (it is not a member), the copy is given no group permissions, so that the
// writer's own group does not get the file, and the log says why once.
TEST (DevicesFile, ARewriteKeepsTheFilesGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the file a group and to run a writer as another user";

    const auto group = tulo::test::ForkedChild::otherGroup();
    const auto nobodysGroup = tulo::test::ForkedChild::unprivilegedGroup();
    const auto* audio = ::getgrgid (group);

    struct Case
    {
        const char* name;
        bool unprivileged;
        gid_t group;
        const char* mode;
        bool logged;
    };

    const Case cases[] = {
        { "a writer that may give it", false, group, "640", false },
        { "a writer outside the group", true, nobodysGroup, "600", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A HOME of the writer's own, where it may write its log and its devices file.
        const TestFolder test;
        const auto home = test.makeFolder ("home");
        const auto file = test.write ("home/.config/tulo/devices.dat", "1:kick");
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0640), 0);

        for (const auto& owned : { home, home.getChildFile (".config"), file.getParentDirectory(), file })
            tulo::test::ForkedChild::giveToUnprivilegedUser (owned);

        ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), (uid_t) -1, group), 0);

        // Two rewrites, each with an entry to add.
        const auto result = tulo::test::ForkedChild::run ([&]
        {
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            const tulo::test::LogWatcher log;
            tulo::AppModel model;
            model.readDevicesFile();
            juce::StringArray out;

            for (const auto* serial : { "2", "3" })
            {
                model.addToKnownDevices (*ReportedModule (serial, "snare").module);
                out.add (describeFile (file));
            }

            out.addArray (log.linesStartingWith ("AppModel::Devices file"));
            return out.joinIntoString ("\n").toStdString();
        }, { RLIM_INFINITY, c.unprivileged });

        juce::StringArray expected;

        for (const auto* text : { "1:kick\r\n2:snare", "1:kick\r\n2:snare\r\n3:snare" })
            expected.add ("group " + juce::String ((int) c.group) + " mode " + c.mode + " " + juce::String (text).quoted());

        if (c.logged)
            expected.add ("AppModel::Devices file updated without its group: the group " + juce::String ((int) group)
                          + (audio != nullptr ? " (audio)" : "") + " of " + file.getFullPathName() + " cannot be given to its new copy: "
                          + "Operation not permitted (EPERM); the copy has no group permissions");

        EXPECT_EQ (result, expected.joinIntoString ("\n").toStdString());
        EXPECT_FALSE (tulo::WholeFile::getTemporaryFile (file).exists());
    }
}

namespace
{
/** What under the folder is not owned by the user and group of the folder itself, each as its
    path there and its owner.
*/
juce::StringArray notOwnedLikeTheFolder (const juce::File& folder)
{
    struct stat own {}, info {};
    juce::StringArray others;

    if (::stat (folder.getFullPathName().toRawUTF8(), &own) != 0)
        return { "no folder" };

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        if (::lstat (entry.getFile().getFullPathName().toRawUTF8(), &info) != 0 || info.st_uid != own.st_uid || info.st_gid != own.st_gid)
            others.add (entry.getFile().getRelativePathFrom (folder) + " " + juce::String ((int) info.st_uid) + ":" + juce::String ((int) info.st_gid));

    others.sort (false);
    return others;
}
} // namespace

// Root run with a user's HOME (sudo -E, or a sudo that keeps HOME) leaves that user what it
// makes or rewrites there, every folder on the way under HOME included, so that the user's own
// next run writes its log, reads and adds to its boards and renews its board tool.
TEST (DevicesFile, ARunByRootWithAUsersHomeLeavesThatUserItsFiles)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run with the HOME of another user";

    const TestFolder test;
    const auto home = test.makeFolder ("home");
    tulo::test::ForkedChild::giveToUnprivilegedUser (home);
    const auto config = home.getChildFile (".config");
    const auto tool = config.getChildFile ("Tulo/tycmd");

    // What a run makes in its data folders, as the program does it; with no session and no
    // machine's lock folder, the upload lock goes into the data folder.
    const auto run = [&] (const juce::String& serial, bool unprivileged)
    {
        return tulo::test::ForkedChild::run ([&]
        {
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            ::unsetenv ("XDG_RUNTIME_DIR");
            ::setenv (tulo::UploadLock::folderVariable, test.getFolder().getChildFile ("absent").getFullPathName().toRawUTF8(), 1);
            const auto toolSize = tool.getSize();
            juce::StringArray out;

            {
                const tulo::LogHolder log;
                log.logger->logMessage ("a line");
                out.add (log.logger->getLogFile().loadFileAsString().contains ("a line") ? "log written" : "no log");
            }

            const tulo::TyCmd tyCmd;
            out.add (toolSize != tool.getSize() ? "tool written" : "tool as it was");
            tulo::unpackModelDefinitions();

            tulo::AppModel model;
            model.readDevicesFile();
            model.addToKnownDevices (*ReportedModule (serial, "kick").module);
            Devices devices;
            tulo::DevicesFile::read (model.getDevicesFile(), devices);
            out.add ("boards " + juce::String ((int) devices.size()));

            const tulo::UploadLock lock (ReportedModule (serial, "kick").board);
            out.add (lock.isHeld() ? "lock held" : "lock not held: " + lock.getProblem());
            return out.joinIntoString (", ").toStdString();
        }, { RLIM_INFINITY, unprivileged });
    };

    // Made, then rewritten: the user's known boards and a board tool that is not the program's.
    EXPECT_EQ (run ("1001", false), "log written, tool written, boards 1, lock held");
    ASSERT_TRUE (tool.appendText ("x"));
    EXPECT_EQ (run ("1002", false), "log written, tool written, boards 2, lock held");

    EXPECT_EQ (notOwnedLikeTheFolder (home).joinIntoString ("\n"), "");

    for (const auto* made : { "Tulo", "Tulo/Data", "Tulo/uploads", "Tulo/tycmd", "tulo/devices.dat", "tulo/devices.lock" })
        EXPECT_TRUE (config.getChildFile (made).exists()) << made;

    EXPECT_GT (config.getChildFile ("Tulo").getNumberOfChildFiles (juce::File::findFiles, "TuloRezidevLog_*.log"), 0);

    // The user's own run.
    ASSERT_TRUE (tool.appendText ("x"));
    EXPECT_EQ (run ("1003", true), "log written, tool written, boards 3, lock held");
}

// A link at the file's path is the user's own doing (the table kept elsewhere, say): it is
// neither followed nor replaced, whether it leads to a file or to nothing, and the log says why.
TEST (DevicesFile, ALinkAtItsPathIsNeitherFollowedNorReplaced)
{
    const TestFolder elsewhere;
    const auto led = elsewhere.write ("private", "1:kick");
    ASSERT_EQ (::chmod (led.getFullPathName().toRawUTF8(), 0600), 0);
    const auto file = knownDevicesFile();
    file.getParentDirectory().createDirectory();

    for (const auto& target : { led, elsewhere.getFolder().getChildFile ("gone") })
    {
        SCOPED_TRACE (target.getFileName());
        ::unlink (file.getFullPathName().toRawUTF8());
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        const auto ledBefore = describeFile (target);

        const tulo::test::LogWatcher log;
        tulo::AppModel model;
        model.readDevicesFile();
        model.addToKnownDevices (*ReportedModule ("2", "snare").module);

        const auto refused = "cannot read " + file.getFullPathName() + ": it is a symbolic link, which is not followed";
        EXPECT_EQ (log.contains ("AppModel::Devices file not read: " + refused), target == led) << log.getText();
        EXPECT_TRUE (log.contains ("AppModel::Devices file not updated: " + refused)) << log.getText();
        EXPECT_TRUE (model.isKnownDevice ("2"));
        EXPECT_FALSE (model.isKnownDevice ("1"));

        EXPECT_EQ (file.getLinkedTarget(), target);
        EXPECT_EQ (describeFile (target), ledBefore);
        EXPECT_FALSE (tulo::WholeFile::getTemporaryFile (file).exists());
    }

    ::unlink (file.getFullPathName().toRawUTF8());
}

TEST (DevicesFile, TheLogSaysWhyItWasNotReadOrUpdated)
{
    // What no user, root included, can read as a file or write a lock into.
    const auto lock = tulo::AppModel::getDevicesFolder().getChildFile ("devices.lock");
    lock.deleteFile();
    lock.createDirectory();
    knownDevicesFile().deleteFile();
    knownDevicesFile().createDirectory();

    const tulo::test::LogWatcher log;
    tulo::AppModel model;
    model.readDevicesFile();
    model.addToKnownDevices (*ReportedModule ("1", "kick").module);

    EXPECT_TRUE (log.contains ("AppModel::Devices file not read: cannot read " + knownDevicesFile().getFullPathName() + ": Is a directory (EISDIR)"))
        << log.getText();
    EXPECT_TRUE (log.contains ("AppModel::Devices file not updated: cannot open " + lock.getFullPathName() + ": Is a directory (EISDIR)"))
        << log.getText();
    lock.deleteRecursively();
    knownDevicesFile().deleteRecursively();
}

// What writers killed in the middle left beside the file goes with the next write: the copy of
// this version, and those of older ones that were named at random.
TEST (DevicesFile, CopiesLeftByKilledWritersGoWithTheNextWrite)
{
    const TestFolder folder;
    const auto file = folder.write ("devices.dat", "1:kick");
    folder.write (".devices.dat.new", "1:kick\r\n2:sn");
    folder.write (".devices_temp1f2e3d4c.dat", "1:ki");
    folder.write (".devices_temp9a0b_temp77.dat", "");

    tulo::DevicesFile::Devices added { { "2", "snare" } };
    EXPECT_TRUE (tulo::DevicesFile::merge (file, added));
    EXPECT_EQ (bytesOf (file), "1:kick\r\n2:snare");

    juce::StringArray names;

    for (const auto& child : folder.getFolder().findChildFiles (juce::File::findFiles, false, "*"))
        names.add (child.getFileName());

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "devices.dat", "devices.lock" }));
}

TEST (DevicesFile, ALargeFileIsReadWhole)
{
    const TestFolder folder;
    std::string text;

    for (int i = 0; i < 100000; ++i)
        text += std::to_string (i) + ":" + (i % 2 == 0 ? "kick" : "snare") + (i % 3 == 0 ? "\n" : "\r\n");

    Devices devices;
    ASSERT_TRUE (tulo::DevicesFile::read (folder.write ("devices.dat", text), devices));
    EXPECT_EQ (devices.size(), 100000u);
    EXPECT_EQ (devices.at ("0"), "kick");
    EXPECT_EQ (devices.at ("99999"), "snare");
}

TEST (DevicesFile, BytesThatAreNotUtf8CountOneCharacterEach)
{
    const TestFolder folder;
    Devices devices;
    ASSERT_TRUE (tulo::DevicesFile::read (folder.write ("devices.dat", "\xff\xfe" "1:kick\r\n2:sn\xc3\xa4re\r\n3:\xe2\x82"), devices));
    EXPECT_EQ (devices, (Devices { { juce::String (juce::CharPointer_UTF8 ("\xc3\xbf\xc3\xbe" "1")), "kick" },
                                    { "2", juce::String (juce::CharPointer_UTF8 ("sn\xc3\xa4re")) },
                                    { "3", juce::String (juce::CharPointer_UTF8 ("\xc3\xa2\xc2\x82")) } }));
}

TEST (DevicesFile, AModuleIsRememberedByTheTypeItsHandshakeMatched)
{
    struct Case { const char* hello; tulo::ConnectionState state; const char* file; };
    const Case cases[] = {
        { "!HELLO kick_v7", tulo::ConnectionState::connected, "1001:kick" },
        { "!hello cowbell_v7", tulo::ConnectionState::timedOut, "" },
        { "!hello _v7", tulo::ConnectionState::timedOut, "" },
    };

    for (const auto& c : cases)
    {
        knownDevicesFile().deleteFile();
        tulo::test::PseudoTerminal pty;
        tulo::BoardDevice board;
        board.location = "usb-1-2";
        board.model = "Teensy 3.2";
        board.serial = "1001";
        board.interfaces = { { "Serial", pty.getSlavePath() } };

        tulo::AppModel model;
        model.readDevicesFile();
        auto* module = model.addModuleFromDevice (board);
        ASSERT_NE (module, nullptr);

        for (const auto* line : { c.hello, "!Firmware 7", "!VERSION 4", "!sd 1", "!Size 16", "!quadstate 3", "!Quad 2" })
            ASSERT_TRUE (pty.sendLine (line));

        ASSERT_TRUE (tulo::test::pumpUntil ([&] { return module->getConnectionState() == c.state; }, 3000)) << c.hello;
        EXPECT_EQ (bytesOf (knownDevicesFile()), c.file) << c.hello;
        EXPECT_EQ (module->getFirmware(), 7) << c.hello;
    }
}

// A serial that cannot stand in an entry ("a:b" would read back as no entry, "12\n34" as the
// board "34", and any control would act on a terminal that shows the file) is never written,
// so a rewrite adds nothing for it, however often it comes: an older version's line for it
// stays as it was, and a second rewrite leaves the same bytes.
TEST (DevicesFile, ASerialThatCannotStandInAnEntryIsNeverWritten)
{
    struct Case
    {
        const char* name;
        juce::String serial;
        bool storable;
    };

    const juce::juce_wchar loneSurrogate[] = { 0xd800, '1', 0 };

    const Case cases[] = {
        { "digits", "1234567", true },
        { "blanks and letters", " A b ", true },
        { "not ASCII", juce::String (juce::CharPointer_UTF8 ("\xc3\xa4" "1")), true },
        { "empty", "", false },
        { "colon", "a:b", false },
        { "line feed", "12\n34", false },
        { "carriage return", "12\r34", false },
        { "line end after it", "56\r\n", false },
        { "lone surrogate", juce::String (juce::CharPointer_UTF32 (loneSurrogate)), false },
        { "escape sequence", "\x1b[2J12", false },
        { "bell", "12\a", false },
        { "tab", "1\t2", false },
        { "delete", "12\x7f", false },
        { "C1 control", juce::String::charToString (0x9b) + "12", false },
        { "after the C1 controls", juce::String::charToString (0xa0) + "12", true },
    };

    const std::string older = "a:b:snare\r\n1:kick";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (tulo::DevicesFile::canStore (c.serial), c.storable);

        const TestFolder folder;
        const auto file = folder.write ("devices.dat", older);
        Devices table { { c.serial, "snare" } };

        ASSERT_TRUE (tulo::DevicesFile::merge (file, table));
        const auto once = bytesOf (file);
        EXPECT_EQ (once, c.storable ? older + "\r\n" + c.serial.toStdString() + ":snare" : older);

        ASSERT_TRUE (tulo::DevicesFile::merge (file, table));
        EXPECT_EQ (bytesOf (file), once);

        const auto onDisk = tulo::DevicesFile::parse (once.data(), once.size());
        EXPECT_EQ (onDisk, c.storable ? (Devices { { "1", "kick" }, { c.serial, "snare" } }) : (Devices { { "1", "kick" } }));
    }
}
