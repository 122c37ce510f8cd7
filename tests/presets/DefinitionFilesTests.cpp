/*
 * Tests the readers of patch definition files: the "name = value" lines of DefaultValues.txt, the
 * comma lists of ParamNames.txt, the numbered version folders, and the folder listing beneath
 * them. Each test writes its files into a TestFolder. loadDefaultValues fills a PatchDefinition,
 * and loadPatchDefinition then uses that definition to build one version's params in ParamNames
 * order.
 */
#include "TestFolder.h"

#include "presets/DefinitionFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using tulo::ParamDefinition;

namespace
{
// One line of DefaultValues.txt, whether it should give a param, and the name and value it should
// give; the name and value are not checked for a refused line.
struct DefaultLine
{
    std::string text;
    bool accepted;
    std::string name;
    float value;
};

// The param names in the definition's order.
std::vector<std::string> namesOf (const tulo::PatchDefinition& definition)
{
    std::vector<std::string> names;

    for (const auto& p : definition.params)
        names.push_back (p.name);

    return names;
}
} // namespace

TEST (DefinitionFiles, DefaultValuesTakeOnlyNameBlankEqualsNumberLines)
{
    // A blank must come before "=" and may follow it ("DecayTime =250" is taken, "ClickTone= 0.5"
    // is not). Leading blanks are skipped, an exponent is read, and text after the number is
    // ignored; a value that is no number refuses the line.
    const std::vector<DefaultLine> lines {
        { "SineAFreq = 100.0\r", true, "SineAFreq", 100.0f },
        { "OscCutoff =  10000\r", true, "OscCutoff", 10000.0f },
        { "DecayTime =250\r", true, "DecayTime", 250.0f },
        { "ClickLevel=0.5\r", false, {}, 0 },
        { "ClickTone= 0.5\r", false, {}, 0 },
        { "NoiseLevel : 0.3\r", false, {}, 0 },
        { "\r", false, {}, 0 },
        { "", false, {}, 0 },
        { "NUM_PARAMS\r", false, {}, 0 },
        { "Pan = left\r", false, {}, 0 },
        { "\tLfoRate \t= -2.5e1 Hz, slow", true, "LfoRate", -25.0f },
        { "SineAFreq = 7", true, "SineAFreq", 7.0f }, // a second entry of a name
        { "OutLevel = 0.9", true, "OutLevel", 0.9f },
    };

    std::string text;

    for (const auto& line : lines)
        text += line.text + "\n";

    TestFolder folder;
    tulo::PatchDefinition definition;
    tulo::loadDefaultValues (folder.write ("DefaultValues.txt", text), definition);

    std::vector<ParamDefinition> expected;

    // Indices count taken lines only: SineAFreq 0, OscCutoff 1, DecayTime 2, LfoRate 3, SineAFreq
    // 4, OutLevel 5.
    for (const auto& line : lines)
        if (line.accepted)
            expected.push_back ({ static_cast<int> (expected.size()), line.name, line.value });

    ASSERT_EQ (definition.params.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (definition.params[i].index, expected[i].index) << i;
        EXPECT_EQ (definition.params[i].name, expected[i].name) << i;
        EXPECT_FLOAT_EQ (definition.params[i].defaultValue, expected[i].defaultValue) << i;
    }

    // The repeated SineAFreq stays in params but adds no second byName entry.
    EXPECT_EQ (definition.byName.size(), expected.size() - 1);
    EXPECT_FLOAT_EQ (definition.getDefault ("SineAFreq"), 100.0f); // the first entry of a name counts
    EXPECT_EQ (definition.byName.at ("OutLevel").index, 5);
}

TEST (DefinitionFiles, MissingDefaultValuesGiveNoLines)
{
    TestFolder folder;
    tulo::PatchDefinition definition;
    // A missing file leaves the definition empty rather than throwing.
    tulo::loadDefaultValues (folder.getFolder().getChildFile ("DefaultValues.txt"), definition);
    EXPECT_TRUE (definition.params.empty());
}

TEST (DefinitionFiles, ParamNamesAreCommaSeparatedWithBlanksRemoved)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> names;
    };

    // Blanks inside a name are removed and empty items skipped. NUM_PARAMS is skipped only when it
    // stands alone on its line: "NUM_PARAMS," is kept as a name.
    const std::vector<Case> cases {
        { "SineAFreq, SineAFrqAttackTime, SineAFrqDecayTime,\r\nOutLevel,\r\nNUM_PARAMS\r\n",
          { "SineAFreq", "SineAFrqAttackTime", "SineAFrqDecayTime", "OutLevel" } },
        { "Sine AFreq,\tOut Level\r\n", { "SineAFreq", "OutLevel" } },
        { "A,,B,,\n,\nC", { "A", "B", "C" } },
        { "  NUM_PARAMS \t\r\nA,\n", { "A" } },
        { "A,\nNUM_PARAMS,\n", { "A", "NUM_PARAMS" } },
        { "NUM_PARAMS\nA,\n", { "A" } }, // the end marker ends nothing: it is only skipped
        { "\r\n\r\n", {} },
        { "", {} },
    };

    TestFolder folder;

    for (const auto& c : cases)
        EXPECT_EQ (tulo::readParamNames (folder.write ("ParamNames.txt", c.text)), c.names) << c.text;

    EXPECT_TRUE (tulo::readParamNames (folder.getFolder().getChildFile ("none.txt")).empty());
}

TEST (DefinitionFiles, VersionEndsBeforeTheFirstNameWithoutDefault)
{
    TestFolder folder;
    tulo::PatchDefinition defaults;
    tulo::loadDefaultValues (folder.write ("DefaultValues.txt", "A = 1\nB = 2\nC = 3\n"), defaults);

    // C and A have defaults and Missing has none, so the version stops there and B after it is
    // dropped.
    const auto version = tulo::loadPatchDefinition (folder.write ("1/ParamNames.txt", "C, A, Missing, B,\nNUM_PARAMS\n"),
                                                    defaults);
    EXPECT_EQ (namesOf (version), (std::vector<std::string> { "C", "A" }));
    // The index is the position in this version (A is 1 here), not A's position among the defaults
    // (0).
    EXPECT_EQ (version.params[1].index, 1);
    EXPECT_FLOAT_EQ (version.params[0].defaultValue, 3.0f);

    EXPECT_TRUE (tulo::loadPatchDefinition (folder.getFolder().getChildFile ("2/ParamNames.txt"), defaults).params.empty());

    tulo::PatchDefinition none;
    // With no defaults the first name already lacks one, so nothing is kept.
    EXPECT_TRUE (tulo::loadPatchDefinition (folder.getFolder().getChildFile ("1/ParamNames.txt"), none).params.empty());
}

TEST (DefinitionFiles, GetDefaultOfAnUnknownNameFails)
{
    tulo::PatchDefinition definition;
    definition.addParam ({ 0, "A", 1.0f });

    try
    {
        definition.getDefault ("B");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // The message is "Param not found " followed by the name asked for.
        EXPECT_STREQ (e.what(), "Param not found B");
    }
}

TEST (DefinitionFiles, VersionFoldersAreTheFoldersWithALeadingNumberAboveZero)
{
    struct Case
    {
        std::vector<juce::String> folders;
        std::vector<juce::String> files;
        std::vector<int> versions; // sorted: the listing order is the file system's
    };

    // "7" is a file, so it is no version. "0" and "-3" are refused, "3-old" counts as 3, so
    // duplicates stay, and "05", " 6" and "+7" are read by their leading number.
    const std::vector<Case> cases {
        { { "1", "2", "4" }, { "DefaultValues.txt", "readme.md", "7" }, { 1, 2, 4 } },
        { { "0", "-3", "3" }, {}, { 3 } },
        { { "3", "3-old" }, {}, { 3, 3 } },
        { { "05", " 6", "+7" }, {}, { 5, 6, 7 } },
        { {}, { "DefaultValues.txt" }, {} },
    };

    for (const auto& c : cases)
    {
        TestFolder folder;

        for (const auto& name : c.folders)
            folder.makeFolder (name);

        for (const auto& name : c.files)
            folder.write (name, "1\n");

        auto versions = tulo::listVersionFolders (folder.getFolder());
        std::sort (versions.begin(), versions.end());
        EXPECT_EQ (versions, c.versions) << c.folders.size();
    }
}

TEST (DefinitionFiles, VersionFolderWithoutLeadingNumberFailsTheListing)
{
    TestFolder folder;
    folder.makeFolder ("1");
    folder.makeFolder ("old");
    // A folder with no leading number makes the whole listing throw, not just skips that folder.
    EXPECT_THROW (tulo::listVersionFolders (folder.getFolder()), std::invalid_argument);

    TestFolder hidden;
    hidden.makeFolder (".backup"); // hidden folders are listed too
    EXPECT_THROW (tulo::listVersionFolders (hidden.getFolder()), std::invalid_argument);

    TestFolder huge;
    huge.makeFolder ("99999999999");
    // A number too large for an int throws out_of_range instead.
    EXPECT_THROW (tulo::listVersionFolders (huge.getFolder()), std::out_of_range);

    // An absent folder lists as no versions rather than throwing.
    EXPECT_TRUE (tulo::listVersionFolders (folder.getFolder().getChildFile ("absent")).empty());
}

TEST (DefinitionFiles, ListDirectoryGivesFilesAndFoldersHiddenOnesToo)
{
    TestFolder folder;
    folder.write ("a.txt", "");
    folder.write (".hidden", "");
    folder.makeFolder ("sub");
    folder.write ("sub/inner.txt", "");

    // Written by their bytes: a name that a juce::File would read as a home folder, one in
    // UTF-8, and two that are no UTF-8 (an overlong NUL, a lone Latin-1 byte), which no
    // juce::File can name and are left out.
    const auto pathOf = [&] (const char* name) { return folder.getFolder().getFullPathName().toStdString() + "/" + name; };
    const std::vector<const char*> notUtf8 { "a\xc0\x80" "bbbbbbbbbbbbbbbbbbbbbbbbbb.tlo", "k\xe9.tlo" };

    // Written through std::ofstream by their bytes, so no juce::File has to name them.
    for (const auto* name : { "~home", "k\xc3\xa9.tlo", notUtf8[0], notUtf8[1] })
        std::ofstream (pathOf (name)) << "3\nkick\n";

    juce::StringArray names;

    for (const auto& child : tulo::listDirectory (folder.getFolder()))
    {
        EXPECT_EQ (child.getParentDirectory(), folder.getFolder());
        names.add (child.getFileName());
    }

    // Sorted with case counted, so the expected order is fixed.
    names.sort (false);
    EXPECT_EQ (names.joinIntoString ("|"), juce::String (juce::CharPointer_UTF8 (".hidden|a.txt|k\xc3\xa9.tlo|sub|~home")));

    // JUCE's own removal of the folder lists it as well.
    for (const auto* name : notUtf8)
        std::remove (pathOf (name).c_str());

    // Only an existing folder counts; a file and an absent path both give false.
    EXPECT_TRUE (tulo::isDirectory (folder.getFolder().getChildFile ("sub")));
    EXPECT_FALSE (tulo::isDirectory (folder.getFolder().getChildFile ("a.txt")));
    EXPECT_FALSE (tulo::isDirectory (folder.getFolder().getChildFile ("absent")));
}
