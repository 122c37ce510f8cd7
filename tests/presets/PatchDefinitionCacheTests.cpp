/*
 * Checks how PatchDefinitionCache builds, for each drum type text, a map from version number to
 * its parameter list. Version 0 comes from the type's DefaultValues.txt, and each numbered
 * subfolder's ParamNames.txt gives a further version; with no defaults, a version's list comes out
 * empty. The ShippedDefinitions tests read the unpacked archive. The other tests build small trees
 * in a TestFolder and check caching, folder naming rules, path-like or unknown type texts and
 * lookup of the type folder in any letter case. getModelDefinitions loads on first use and keeps
 * the result in models under the exact type text.
 */
#include "TestFolder.h"

#include "presets/DefinitionFiles.h"
#include "presets/ModelDefinitions.h"
#include "presets/PatchDefinitionCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reduces a definition map to version and parameter count, which is what most checks compare.
std::map<int, size_t> sizesOf (const tulo::PatchDefinitionMap& map)
{
    std::map<int, size_t> sizes;

    for (const auto& [version, definition] : map)
        sizes[version] = definition.params.size();

    return sizes;
}

class ShippedDefinitions : public testing::Test
{
protected:
    // As at a first start: whatever earlier tests left in the data folder goes first.
    static void SetUpTestSuite()
    {
        tulo::getModelDefinitionsFolder().deleteRecursively();
        // Runs once before the suite's first test, so every test reads the same freshly unpacked
        // files.
        tulo::unpackModelDefinitions();
    }

    // A new cache for each test, since the fixture is built anew each time; nothing one test reads
    // is kept for the next.
    tulo::PatchDefinitionCache cache { tulo::getModelDefinitionsFolder().getFullPathName() };
};
} // namespace

TEST_F (ShippedDefinitions, CountsOfEveryDrumType)
{
    // Version numbers follow the shipped folders; tazza has no folder and yields only an empty
    // version 0.
    const std::map<juce::String, std::map<int, size_t>> expected {
        { "kick", { { 0, 66 }, { 1, 32 }, { 2, 57 }, { 3, 64 }, { 4, 66 } } },
        { "snare", { { 0, 59 }, { 1, 45 }, { 2, 59 } } },
        { "hihat", { { 0, 57 }, { 3, 49 }, { 4, 50 }, { 5, 45 }, { 6, 49 }, { 7, 54 }, { 8, 56 } } },
        { "clap", { { 0, 50 }, { 4, 41 }, { 5, 44 }, { 6, 48 }, { 7, 50 } } },
        { "tazza", { { 0, 0 } } },
    };

    for (const auto& [type, sizes] : expected)
        EXPECT_EQ (sizesOf (cache.getModelDefinitions (type)), sizes) << type;
}

TEST_F (ShippedDefinitions, TellingRows)
{
    const auto& kick = cache.getModelDefinitions ("kick");
    const auto& defaults = kick.at (0).params;
    ASSERT_FALSE (defaults.empty());
    EXPECT_EQ (defaults.front().name, "SineAFreq");
    EXPECT_FLOAT_EQ (defaults.front().defaultValue, 100.0f);
    EXPECT_EQ (defaults.back().name, "OutLevel");
    EXPECT_FLOAT_EQ (defaults.back().defaultValue, 0.9f);
    // getDefault looks a value up by name in version 0's list.
    EXPECT_FLOAT_EQ (kick.at (0).getDefault ("OscCutoff"), 10000.0f);

    const auto data = tulo::getModelDefinitionsFolder();
    const auto kickDefaults = tulo::readTextLines (data.getChildFile ("kick/DefaultValues.txt"));
    // readTextLines splits on LF only, so each line of these CR LF files keeps its CR.
    EXPECT_NE (std::find (kickDefaults.begin(), kickDefaults.end(), "OscCutoff =  10000\r"), kickDefaults.end());
    // The last line of a shipped list is NUM_PARAMS, here and in every version's ParamNames.txt
    // below.
    EXPECT_EQ (tulo::readTextLines (data.getChildFile ("snare/DefaultValues.txt")).back(), "NUM_PARAMS\r");

    const auto kick1 = tulo::readTextLines (data.getChildFile ("kick/1/ParamNames.txt"));
    // rfind at position 0 returning 0 is a starts-with test on the first line.
    EXPECT_EQ (kick1.front().rfind ("SineAFreq, SineAFrqAttackTime, SineAFrqDecayTime,", 0), 0u);

    for (const auto* type : { "kick", "snare", "hihat", "clap" })
        for (const auto& [version, definition] : cache.getModelDefinitions (type))
        {
            // Version 0 has no folder of its own, so only numbered versions have a ParamNames.txt
            // to check.
            if (version > 0)
            {
                const auto names = data.getChildFile (type).getChildFile (juce::String (version)).getChildFile ("ParamNames.txt");
                EXPECT_EQ (tulo::readTextLines (names).back(), "NUM_PARAMS\r") << type << " " << version;
            }
        }

    const auto& hihat = cache.getModelDefinitions ("hihat");

    // FlangeMixLevel exists in hihat 3 and 4, FlangeMix in 7 and 8, and neither in 5 or 6.
    for (const auto& [version, hasOld, hasNew] : std::vector<std::tuple<int, bool, bool>> {
             { 3, true, false }, { 4, true, false }, { 5, false, false }, { 6, false, false }, { 7, false, true }, { 8, false, true } })
    {
        EXPECT_EQ (hihat.at (version).byName.count ("FlangeMixLevel"), hasOld ? 1u : 0u) << version;
        EXPECT_EQ (hihat.at (version).byName.count ("FlangeMix"), hasNew ? 1u : 0u) << version;
    }

    EXPECT_EQ (hihat.at (0).byName.count ("FlangeMixLevel"), 1u);
}

TEST_F (ShippedDefinitions, TypesAreKeyedByTheirExactTextAndFindTheirFolderInAnyCase)
{
    const auto kick = sizesOf (cache.getModelDefinitions ("kick"));
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("Kick")), kick);
    // Both texts load from the kick folder, yet each is cached under its own exact text, so the
    // map holds two entries.
    EXPECT_EQ (cache.models.size(), 2u);
}

TEST (PatchDefinitionCache, DefinitionsAreReadOncePerRun)
{
    TestFolder data;
    data.write ("kick/DefaultValues.txt", "A = 1\nB = 2\n");
    data.write ("kick/1/ParamNames.txt", "A, B,\n");

    tulo::PatchDefinitionCache cache (data.getFolder().getFullPathName());
    // The first call reads the files and caches the result.
    EXPECT_EQ (cache.getModelDefinitions ("kick").at (1).params.size(), 2u);

    // Changes made after the first read are not seen: version 2 stays absent and version 1 keeps
    // two parameters.
    data.write ("kick/1/ParamNames.txt", "A,\n");
    data.write ("kick/2/ParamNames.txt", "A,\n");
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("kick")), (std::map<int, size_t> { { 0, 2 }, { 1, 2 } }));
}

TEST (PatchDefinitionCache, FolderWithoutLeadingNumberFailsUntilRemoved)
{
    TestFolder data;
    data.write ("kick/DefaultValues.txt", "A = 1\n");
    data.write ("kick/1/ParamNames.txt", "A,\n");
    // A subfolder whose name starts with no number makes every load of the type throw.
    const auto stray = data.makeFolder ("kick/backup");

    tulo::PatchDefinitionCache cache (data.getFolder().getFullPathName());
    EXPECT_THROW (cache.loadModelDefinitions ("kick"), std::invalid_argument);
    // A second call throws again, since a failed load leaves nothing in models.
    EXPECT_THROW (cache.loadModelDefinitions ("kick"), std::invalid_argument);
    EXPECT_TRUE (cache.models.empty());

    stray.deleteRecursively();
    // With the stray folder gone, the same cache loads normally.
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("kick")), (std::map<int, size_t> { { 0, 1 }, { 1, 1 } }));
}

TEST (PatchDefinitionCache, FoldersOfOneNumberGiveOneVersionReadUnderTheNumber)
{
    TestFolder data;
    data.write ("kick/DefaultValues.txt", "A = 1\nB = 2\nC = 3\n");
    data.write ("kick/3/ParamNames.txt", "A, B, C,\n");
    data.write ("kick/3-old/ParamNames.txt", "A,\n");
    data.write ("kick/05/ParamNames.txt", "A, B,\n"); // sought as "5", which does not exist
    data.makeFolder ("kick/0");
    data.makeFolder ("kick/-2");

    tulo::PatchDefinitionCache cache (data.getFolder().getFullPathName());
    // 3 and 3-old share the leading number 3 and give one version, read from folder 3 with three
    // parameters. 05 gives version 5, sought in a folder 5 that does not exist, so it has none.
    // Folders 0 and -2 add nothing beyond version 0 with its three defaults.
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("kick")), (std::map<int, size_t> { { 0, 3 }, { 3, 3 }, { 5, 0 } }));
}

TEST (PatchDefinitionCache, MissingDefaultsEndEveryVersionAtItsFirstName)
{
    TestFolder data;
    data.write ("clap/4/ParamNames.txt", "A, B,\n");

    tulo::PatchDefinitionCache cache (data.getFolder().getFullPathName());
    // Without DefaultValues.txt, version 0 is empty and version 4's two names give no parameters.
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("clap")), (std::map<int, size_t> { { 0, 0 }, { 4, 0 } }));
}

TEST (PatchDefinitionCache, TypeTextThatIsNoDrumTypeReadsNothing)
{
    TestFolder data;
    data.write ("kick/DefaultValues.txt", "A = 1\n");
    data.write ("kick/1/ParamNames.txt", "A,\n");
    data.write ("inner/DefaultValues.txt", "A = 1\n");
    data.write ("inner/bass/DefaultValues.txt", "A = 1\n");
    data.write ("inner/bass/1/ParamNames.txt", "A,\n");
    data.write ("inner/SNARE/DefaultValues.txt", "A = 1\n");

    // The cache's root is the inner folder, while a kick folder sits one level above it.
    tulo::PatchDefinitionCache cache (data.getFolder().getChildFile ("inner").getFullPathName());

    // Path pieces, empty or dot text, and bass (which has a folder with files but is no drum type)
    // all give only an empty version 0.
    for (const auto* type : { "../kick", "", ".", "..", "kick\\..\\..\\kick", "bass", "snare/../bass" })
        EXPECT_EQ (sizesOf (cache.getModelDefinitions (type)), (std::map<int, size_t> { { 0, 0 } })) << type;

    // Snare finds the SNARE folder, since folder lookup ignores case.
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("Snare")), (std::map<int, size_t> { { 0, 1 } }));
}

TEST (PatchDefinitionCache, TypeInAnyCaseIsFoundBesideNamesThatAreNoUtf8)
{
    TestFolder data;
    data.write ("kick/DefaultValues.txt", "A = 1\n");
    // A folder with raw bytes in its name sits beside kick while the folder is searched for the
    // type in any case.
    const auto stray = data.getFolder().getFullPathName().toStdString() + "/a\xc0\x80" "bbbbbbbbbbbbbbbbbbbbbbbbbb";
    // Made with mkdir directly, 0700 giving the owner full rights.
    ASSERT_EQ (::mkdir (stray.c_str(), 0700), 0);

    tulo::PatchDefinitionCache cache (data.getFolder().getFullPathName());
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("KICK")), (std::map<int, size_t> { { 0, 1 } }));
    EXPECT_EQ (sizesOf (cache.getModelDefinitions ("Snare")), (std::map<int, size_t> { { 0, 0 } }));

    // JUCE's own removal of the folder lists it as well.
    ::rmdir (stray.c_str());
}
