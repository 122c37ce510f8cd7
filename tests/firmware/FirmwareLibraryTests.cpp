/*
 * Tests the firmware library: what an empty library answers, which versions registering the
 * embedded images gives, which error each bad request gets, and how type texts map to images.
 * Further tests cover each written hex file against its embedded image, a write cut short by a
 * file size limit, and the removal of written files by the library, at its end and at a later
 * start. Module, errorOf and registered build the inputs, and imageSizes lists each image with its
 * expected size.
 */
#include "ForkedChild.h"
#include "HoldingChild.h"
#include "ScopedEnvironment.h"
#include "TestFolder.h"
#include "connection/TuloModel.h"
#include "firmware/FirmwareLibrary.h"

#include <gtest/gtest.h>

#include <set>

using tulo::FirmwareLibrary;
using tulo::FirmwareSpec;

namespace
{

// What the library needs of a module: its firmware version and its type code.
struct Module
{
    // The model's type text and firmware are set directly by module(), and the library reads them
    // back through the two methods below.
    tulo::TuloModel model;

    int getFirmware() const { return model.firmware; }
    juce::String getTypeCode() const { return model.getTypeCode(); }
};

Module module (const juce::String& type, int firmware)
{
    Module m;
    m.model.type = type;
    m.model.firmware = firmware;
    return m;
}

// Returns the message of a thrown runtime_error, or "(nothing thrown)" so that a missing error
// fails the comparison with a readable string; any other exception leaves the test.
template <typename Call>
std::string errorOf (Call&& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }

    return "(nothing thrown)";
}

FirmwareLibrary registered()
{
    FirmwareLibrary library;
    library.useEmbeddedFirmwares();
    return library;
}

struct SizeCase
{
    const char* code;
    int version;
    size_t size;
};

// Twenty images, five type codes by four versions, each with the byte size of its written hex
// file; TZ 3 and TZ 5 share a size and an image.
const SizeCase imageSizes[] = {
    { "BD", 3, 211908 }, { "BD", 5, 232203 }, { "BD", 6, 298234 }, { "BD", 7, 299965 },
    { "SN", 3, 203763 }, { "SN", 5, 250158 }, { "SN", 6, 315559 }, { "SN", 7, 317650 },
    { "HH", 3, 213814 }, { "HH", 5, 258393 }, { "HH", 6, 259219 }, { "HH", 7, 326605 },
    { "CP", 3, 245539 }, { "CP", 5, 267708 }, { "CP", 6, 266374 }, { "CP", 7, 266554 },
    { "TZ", 3, 243363 }, { "TZ", 5, 243363 }, { "TZ", 6, 242029 }, { "TZ", 7, 242389 },
};

} // namespace

TEST (FirmwareLibrary, NothingBeforeVersionsAreRegistered)
{
    FirmwareLibrary library;

    // With nothing registered, the latest version is 0, so even firmware 0 has no upgrade, and
    // every lookup fails with the same message whatever the type.
    EXPECT_EQ (library.getLatestVersion(), 0);
    EXPECT_FALSE (library.isUpgradeAvailable (module ("kick", 0)));

    for (const auto* type : { "kick", "TZ", "nonsense" })
        EXPECT_EQ (errorOf ([&] { library.getFirmwareFile ({ type, 7 }); }), "No firmwares available");

    EXPECT_EQ (errorOf ([&] { library.getLatestFirmwareFile (module ("", 0)); }), "No firmwares available");
}

TEST (FirmwareLibrary, RegisteredVersions)
{
    auto library = registered();
    // Registering a second time leaves the same four versions.
    library.useEmbeddedFirmwares();

    EXPECT_EQ (library.getVersions(), (std::set<int> { 3, 5, 6, 7 }));
    EXPECT_EQ (library.getLatestVersion(), 7);
    // An upgrade is offered only below the latest version: 0 and 6 are below 7, 7 is not.
    EXPECT_TRUE (library.isUpgradeAvailable (module ("kick", 0)));
    EXPECT_TRUE (library.isUpgradeAvailable (module ("kick", 6)));
    EXPECT_FALSE (library.isUpgradeAvailable (module ("kick", 7)));
}

TEST (FirmwareLibrary, ErrorsInTheirOrder)
{
    auto library = registered();

    // The version is checked before the type: "nonsense" at unregistered version 4 reports the
    // version, at registered version 5 the type.
    EXPECT_EQ (errorOf ([&] { library.getFirmwareFile ({ "nonsense", 4 }); }), "Version not found. 4");
    EXPECT_EQ (errorOf ([&] { library.getFirmwareFile ({ "nonsense", 5 }); }), "Unknown model type. nonsense");
    EXPECT_EQ (errorOf ([&] { library.getEmbeddedFirmware ({ "HiHat", 4 }); }), "Binary Data firmware not found HiHat");
    EXPECT_EQ (errorOf ([&] { library.getLatestFirmwareFile (module ("", 3)); }), "Model Type is not yet set");
}

TEST (FirmwareLibrary, TypeTextsInEveryCaseSelectTheSameImage)
{
    auto library = registered();

    const struct { const char* code; std::vector<const char*> texts; } groups[] = {
        { "BD", { "kick", "KICK", "BD", "bd", "Kick" } },
        { "SN", { "snare", "SN", "sn", "Snare" } },
        { "HH", { "hihat", "HH", "hh", "HiHat" } },
        { "CP", { "clap", "CP", "Cp", "Clap" } },
        { "TZ", { "tazza", "TZ", "tz", "Tazza" } },
    };

    // Compares data pointers, not contents: every text of a group must reach the very same
    // embedded bytes as its code.
    for (const auto& group : groups)
        for (const auto* text : group.texts)
            EXPECT_EQ (library.getEmbeddedFirmware ({ text, 6 }).data, library.getEmbeddedFirmware ({ group.code, 6 }).data) << text;
}

TEST (FirmwareLibrary, NineteenDistinctImagesTazzaThreeAndFiveShared)
{
    auto library = registered();
    std::set<std::string> contents;

    // Each image's bytes go into a set, so equal images count once: 20 entries give 19 because TZ
    // 3 and TZ 5 share one.
    for (const auto& image : imageSizes)
    {
        const auto found = library.getEmbeddedFirmware ({ image.code, image.version });
        contents.insert (std::string (found.data, found.size));
    }

    EXPECT_EQ (contents.size(), 19u);
    EXPECT_EQ (library.getEmbeddedFirmware ({ "TZ", 3 }).data, library.getEmbeddedFirmware ({ "TZ", 5 }).data);
}

TEST (FirmwareLibrary, EveryWrittenFileIsItsImageByteForByte)
{
    auto library = registered();

    for (const auto& image : imageSizes)
    {
        SCOPED_TRACE (std::string (image.code) + " " + std::to_string (image.version));
        const auto file = library.getFirmwareFile ({ image.code, image.version });
        const auto embedded = library.getEmbeddedFirmware ({ image.code, image.version });

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        // Every written file lies in the system temporary folder with the library's prefix and the
        // .hex extension, and ends with the end-of-file record of Intel HEX.
        EXPECT_EQ (file.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
        EXPECT_TRUE (file.getFileName().startsWith (FirmwareLibrary::fileNamePrefix));
        EXPECT_EQ (file.getFileExtension(), ".hex");
        EXPECT_EQ (written.getSize(), image.size);
        EXPECT_EQ (written, juce::MemoryBlock (embedded.data, embedded.size));
        EXPECT_TRUE (written.toString().endsWith (":00000001FF\r\n"));
        EXPECT_TRUE (written.toString().contains ("\r\n:020000021000EC\r\n"));

        // Removing each file in turn leaves none of the twenty behind.
        library.removeFirmwareFile (file);
        EXPECT_FALSE (file.exists());
    }
}

// A cut image is never handed out for flashing: on a full disk the request fails, saying why,
// and nothing of it stays.
TEST (FirmwareLibrary, AnImageThatCannotBeWrittenWholeIsNotAvailable)
{
    // The child runs under a 64 KiB file size limit; the BD 7 image is 299965 bytes, so its write
    // fails with EFBIG.
    const auto error = tulo::test::ForkedChild::run ([]
    {
        auto library = registered();
        return errorOf ([&] { library.getFirmwareFile ({ "BD", 7 }); });
    }, { 64 * 1024 });

    const juce::String text (error);
    const auto prefix = juce::String ("Firmware image not written whole: cannot write ");
    const auto suffix = juce::String (".hex: File too large (EFBIG)");
    ASSERT_TRUE (text.startsWith (prefix) && text.endsWith (suffix)) << error;

    // The image path is the text between the prefix and the last ": ", and the file it names must
    // be gone.
    const juce::File image (text.fromFirstOccurrenceOf (prefix, false, false).upToLastOccurrenceOf (": ", false, false));
    EXPECT_TRUE (image.getFileName().startsWith (FirmwareLibrary::fileNamePrefix));
    EXPECT_FALSE (image.exists());
}

TEST (FirmwareLibrary, TwoRequestsGiveTwoFilesOfTheSameContent)
{
    auto library = registered();

    const auto first = library.getFirmwareFile ({ "clap", 5 });
    const auto second = library.getFirmwareFile ({ "clap", 5 });

    // Each request gets a file of its own, so removing one after its upload leaves the other in
    // place.
    EXPECT_NE (first, second);
    EXPECT_TRUE (first.hasIdenticalContentTo (second));
}

// However an upload ended, its file goes: when it has served, with the library at the latest,
// and at the next start when the program was killed. A file that another instance holds stays,
// and so does one that is not the program's. All in a temporary folder of the test's own: in
// the caller's, a file of that name may be another program's, and it stays as it was.
TEST (FirmwareLibrary, FilesGoWhenTheyHaveServedWithTheLibraryOrAtTheNextStart)
{
    // The caller's real temporary folder is looked at before and after, by content and
    // modification time or "none", and must be unchanged.
    const auto callersFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("temp_1234.hex");
    const auto stateOf = [] (const juce::File& f)
    {
        return f.existsAsFile() ? f.loadFileAsString() + " of " + f.getLastModificationTime().toISO8601 (true) : juce::String ("none");
    };
    const auto callersBefore = stateOf (callersFile);

    const TestFolder temporary;
    // From here TMPDIR points at the test's own folder, where the check at the end expects the
    // written files.
    const tulo::test::ScopedEnvironment temporaryFolder ("TMPDIR", temporary.getFolder().getFullPathName());

    juce::File served, kept;
    {
        auto library = registered();
        served = library.getFirmwareFile ({ "snare", 5 });
        kept = library.getFirmwareFile ({ "snare", 6 });

        library.removeFirmwareFile (served);
        // A file the library did not write is ignored: /etc/hostname stays.
        library.removeFirmwareFile (juce::File ("/etc/hostname")); // not its own: nothing happens
        EXPECT_FALSE (served.exists());
        EXPECT_TRUE (kept.existsAsFile());
        EXPECT_TRUE (juce::File ("/etc/hostname").existsAsFile());
    }
    // Ending the library removes the file it wrote and was not asked to remove.
    EXPECT_FALSE (kept.exists());

    // Two other instances of the program, each with a file: one is killed, one runs on.
    const auto writeOne = []
    {
        // Static, so the library in each child stays alive after writeOne returns and its file
        // stays while the child holds.
        static auto library = registered();
        return library.getFirmwareFile ({ "kick", 7 }).getFullPathName().toStdString();
    };

    tulo::test::HoldingChild killed (writeOne), running (writeOne);
    // Only the first child is ended before the cleanup; the second still runs.
    killed.end();
    const juce::File killedFile (killed.getAnswer()), runningFile (running.getAnswer());
    const auto othersFile = temporary.getFolder().getChildFile ("temp_1234.hex");
    // A file with a name like the library's but not written by it must stay, so a matching name
    // alone does not get a file removed.
    othersFile.replaceWithText ("not ours");

    ASSERT_TRUE (killedFile.existsAsFile());
    ASSERT_TRUE (runningFile.existsAsFile());

    // Removes the file of the ended instance and keeps the running one's.
    FirmwareLibrary::removeFilesLeftBehind();

    EXPECT_FALSE (killedFile.exists());
    EXPECT_TRUE (runningFile.existsAsFile());
    EXPECT_TRUE (othersFile.existsAsFile());

    // Once that instance has ended, its file goes too.
    running.end();
    FirmwareLibrary::removeFilesLeftBehind();
    EXPECT_FALSE (runningFile.exists());

    EXPECT_EQ (killedFile.getParentDirectory(), temporary.getFolder());
    EXPECT_EQ (stateOf (callersFile), callersBefore);
}

TEST (FirmwareLibrary, LatestFileIsTheNewestImageOfTheModulesType)
{
    auto library = registered();

    // A HiHat module at firmware 3 gets the newest HH image, version 7, matched by size; "hh" is
    // refused here, though getEmbeddedFirmware accepts it.
    const auto file = library.getLatestFirmwareFile (module ("HiHat", 3));
    const auto newest = library.getEmbeddedFirmware ({ "HH", 7 });

    EXPECT_EQ (file.getSize(), (juce::int64) newest.size);
    EXPECT_EQ (errorOf ([&] { library.getLatestFirmwareFile (module ("hh", 3)); }), "Unknown model type. hh");
}
