/*
 * Checks the packed model definitions and how they are unpacked into the process's data folder.
 * The archive test pins the shipped contents: drum type folders, their numbered version folders,
 * the files each holds and their CR LF line ends. The other tests wipe the folder through
 * freshDataFolder, run tulo::unpackModelDefinitions and compare each unpacked file byte for byte
 * with its archive entry. They do this after a plain unpack, after an edit, with one entry
 * blocked, and after a run in a forked child. bytesOf reads either an archive entry or a file on
 * disk, so both sides compare as MemoryBlocks.
 */
#include "ForkedChild.h"
#include "connection/LogHolder.h"
#include "presets/ModelDefinitions.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Reads the whole entry at index into memory; the stream is owned here and freed on return.
juce::MemoryBlock bytesOf (juce::ZipFile& archive, int index)
{
    std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (index));
    juce::MemoryBlock bytes;
    in->readIntoMemoryBlock (bytes);
    return bytes;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Folder entries in the archive are the ones whose name ends in a slash; every other entry is a
// file.
bool isFolderEntry (const juce::ZipFile::ZipEntry& entry)
{
    return entry.filename.endsWithChar ('/');
}

// Deletes the model definitions folder with all its contents and returns it, so a test starts as
// if nothing had been unpacked; the folder itself is not recreated here.
juce::File freshDataFolder()
{
    const auto data = tulo::getModelDefinitionsFolder();
    data.deleteRecursively();
    return data;
}
} // namespace

// The data folder is the process's own: what a test edits or leaves half unpacked there must
// not reach the tests that run after it in the same process.
class ModelDefinitions : public testing::Test
{
protected:
    // Runs after every test, even one whose assertions failed, so cleanup does not depend on the
    // test body reaching its end.
    void TearDown() override { tulo::getModelDefinitionsFolder().deleteRecursively(); }
};

TEST_F (ModelDefinitions, ArchiveHoldsTheFourDrumTypesWithTheirFiles)
{
    const auto archive = tulo::ModelDefinitions::openArchive();
    // 58 entries: 20 folders plus 4 + 4 + 16 + 14 = 38 files, as counted further down.
    ASSERT_EQ (archive->getNumEntries(), 58);

    std::map<juce::String, int> filesByName;
    juce::StringArray types;
    int folders = 0;

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto& entry = *archive->getEntry (i);
        const auto path = entry.filename;
        // The part before the first slash is the drum type; folder entries count too, so a type
        // folder with no files would still show.
        types.addIfNotAlreadyThere (path.upToFirstOccurrenceOf ("/", false, false));

        if (isFolderEntry (entry))
        {
            ++folders;
            continue;
        }

        // Counted by file name alone, so the same name in many version folders adds up.
        ++filesByName[path.fromLastOccurrenceOf ("/", false, false)];

        if (path.endsWith (".txt"))
        {
            const auto text = bytesOf (*archive, i).toString();
            // Removing every CR LF pair must leave no CR or LF behind, so no line ends in a lone
            // LF or a lone CR.
            EXPECT_FALSE (text.replace ("\r\n", "").containsAnyOf ("\r\n")) << path; // CR LF line ends only
            EXPECT_TRUE (text.endsWith ("\r\n")) << path;
        }
    }

    // Four type folders and sixteen version folders, one for each ParamNames.txt.
    EXPECT_EQ (folders, 20);
    // Sorted so the comparison below does not depend on the archive's entry order.
    types.sort (false);
    EXPECT_EQ (types, (juce::StringArray { "clap", "hihat", "kick", "snare" }));
    EXPECT_EQ (filesByName, (std::map<juce::String, int> {
                                { "DefaultValues.txt", 4 }, { "readme.md", 4 }, { "ParamNames.txt", 16 }, { "DefaultParams.h", 14 } }));

    // hihat 7 and 8 ship without DefaultParams.h, which is why 16 versions give only 14 of these
    // files.
    EXPECT_EQ (archive->getIndexOfFileName ("hihat/7/DefaultParams.h"), -1);
    EXPECT_EQ (archive->getIndexOfFileName ("hihat/8/DefaultParams.h"), -1);

    // These two tables ship empty; kick 4 below holds a full one.
    for (const auto* emptyTable : { "hihat/6/DefaultParams.h", "snare/2/DefaultParams.h" })
        EXPECT_TRUE (bytesOf (*archive, archive->getIndexOfFileName (emptyTable)).toString().contains ("numDefaultParams = 0;"))
            << emptyTable;

    EXPECT_TRUE (bytesOf (*archive, archive->getIndexOfFileName ("kick/4/DefaultParams.h")).toString().contains ("numDefaultParams = 16;"));
}

TEST_F (ModelDefinitions, UnpackingPutsEveryEntryInTheDataFolder)
{
    const auto data = freshDataFolder();
    tulo::unpackModelDefinitions();

    // The model definitions folder is the Data child of the data folder.
    EXPECT_EQ (data, tulo::getDataFolder().getChildFile ("Data"));

    const auto archive = tulo::ModelDefinitions::openArchive();

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto& entry = *archive->getEntry (i);
        // Each entry's path inside the archive is its path under the data folder.
        const auto target = data.getChildFile (entry.filename);

        if (isFolderEntry (entry))
            EXPECT_TRUE (target.isDirectory()) << entry.filename;
        else
            EXPECT_EQ (bytesOf (target), bytesOf (*archive, i)) << entry.filename;
    }
}

TEST_F (ModelDefinitions, NextStartReplacesEditedFilesAndLeavesOthersAlone)
{
    const auto data = freshDataFolder();
    tulo::unpackModelDefinitions();

    // One shipped file is overwritten, and a file the archive does not hold is added in a new
    // version folder 9; a second unpack must restore the first and keep the second byte for byte.
    const auto defaults = data.getChildFile ("kick/DefaultValues.txt");
    const auto shipped = bytesOf (defaults);
    ASSERT_TRUE (defaults.replaceWithText ("SineAFreq = 1.0\n"));

    const auto own = data.getChildFile ("kick/9/ParamNames.txt");
    own.getParentDirectory().createDirectory();
    // Written with LF line ends and no byte order mark, so the string read back compares exactly.
    ASSERT_TRUE (own.replaceWithText ("SineAFreq,\n", false, false, "\n"));

    tulo::unpackModelDefinitions();

    EXPECT_EQ (bytesOf (defaults), shipped);
    EXPECT_EQ (own.loadFileAsString(), "SineAFreq,\n");
}

TEST_F (ModelDefinitions, UnpackingStopsAtTheFirstEntryThatFails)
{
    const auto data = freshDataFolder();
    const auto archive = tulo::ModelDefinitions::openArchive();

    int failing = -1;

    // The loop stops at the first file entry, so every entry before it is a folder.
    for (int i = 0; i < archive->getNumEntries() && failing < 0; ++i)
        if (! isFolderEntry (*archive->getEntry (i)))
            failing = i;

    // The failing entry needs folders before it, to show they were still made, and entries after
    // it, to show they were not.
    ASSERT_GT (failing, 0);
    ASSERT_LT (failing, archive->getNumEntries() - 1);

    // A folder that is not empty stands where the entry's file should go: it cannot be replaced.
    const auto obstacle = data.getChildFile (archive->getEntry (failing)->filename);
    // Creating keep also creates every folder above it, the obstacle included.
    ASSERT_TRUE (obstacle.getChildFile ("keep").create());

    // Holding the shared log keeps its log file reachable for reading what unpacking wrote.
    juce::SharedResourcePointer<tulo::LogHolder> log;
    tulo::unpackModelDefinitions();

    // The message names the failing entry's archive path, with the reason after the colon.
    EXPECT_TRUE (log->logger->getLogFile().loadFileAsString()
                     .contains ("ModelDefinitions::unpack stopped at " + archive->getEntry (failing)->filename + ": "));

    for (int i = 0; i < failing; ++i)
        EXPECT_TRUE (data.getChildFile (archive->getEntry (i)->filename).exists()) << i;

    // The obstacle and its contents survive the failed unpack.
    EXPECT_TRUE (obstacle.getChildFile ("keep").existsAsFile());

    for (int i = failing + 1; i < archive->getNumEntries(); ++i)
        EXPECT_FALSE (data.getChildFile (archive->getEntry (i)->filename).exists()) << archive->getEntry (i)->filename;
}

// On a full disk the definitions in place stay whole, as an older version left them: a cut one
// would be used for translating.
TEST_F (ModelDefinitions, AFullDiskLeavesEveryDefinitionWhole)
{
    const auto data = freshDataFolder();
    tulo::unpackModelDefinitions();

    const auto archive = tulo::ModelDefinitions::openArchive();
    // Ten bytes, the string's closing null included, are appended to each shipped file, so an
    // older version differs from what unpacking writes.
    const juce::MemoryBlock olderEnd ("# older\r\n", 10);

    auto olderVersion = [&] (int index)
    {
        auto bytes = bytesOf (*archive, index);
        bytes.append (olderEnd.getData(), olderEnd.getSize());
        return bytes;
    };

    // Every file is replaced by its older form before the run in the child.
    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        if (! isFolderEntry (*archive->getEntry (i)))
        {
            const auto older = olderVersion (i);
            ASSERT_TRUE (data.getChildFile (archive->getEntry (i)->filename).replaceWithData (older.getData(), older.getSize()));
        }
    }

    // Unpacking runs in a forked child process; run must return the lambda's empty string.
    EXPECT_EQ (tulo::test::ForkedChild::run ([] { tulo::unpackModelDefinitions(); return ""; }, { 64 }), "");

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto& entry = *archive->getEntry (i);

        if (! isFolderEntry (entry))
        {
            const auto bytes = bytesOf (data.getChildFile (entry.filename));
            // Each file is either wholly the older form or wholly the shipped one, never a mix or
            // a cut.
            EXPECT_TRUE (bytes == olderVersion (i) || bytes == bytesOf (*archive, i)) << entry.filename;
        }
    }

    // No dot-named file may be left anywhere under the folder after the run.
    EXPECT_EQ (data.findChildFiles (juce::File::findFiles, true, ".*").size(), 0);
}
