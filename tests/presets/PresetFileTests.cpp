#include "TestFolder.h"

#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace
{
enum class Fails { no, invalidArgument, outOfRange };

struct PresetCase
{
    std::string text;
    int version;
    juce::String model;
    std::vector<float> values;
    Fails fails = Fails::no;
};

juce::StringArray namesOf (const std::vector<tulo::PresetFile>& presets)
{
    juce::StringArray names;

    for (const auto& p : presets)
        names.add (juce::File (p.path).getFileName());

    return names;
}
} // namespace

TEST (PresetFile, LinesReadAsVersionTypeAndPositionalValues)
{
    const std::vector<PresetCase> cases {
        { "3\nkick\n0=1.5\n1=2\n", 3, "kick", { 1.5f, 2.0f } },
        { "3\r\nkick\r\n0 = 1.5\r\n1\t=\t2\r\n", 3, "kick", { 1.5f, 2.0f } },
        { "\n\n3\n\nkick\n\n0=1\n\n", 3, "kick", { 1.0f } },
        { " 4 \n k i c k \n", 4, "kick", {} },
        { "4abc\nsnare\n", 4, "snare", {} },
        { "-2\nKick\n", -2, "Kick", {} },
        { "3\nkick\n0=1,5\n1=2.5e1\n", 3, "kick", { 1.0f, 25.0f } },
        { "3\nkick\n0:1\n1=2\nx=3\n2=y\n3\n1.5=4\n", 3, "kick", { 2.0f } },
        { "3\nkick\n9=1\n9=2\n0=3\n", 3, "kick", { 1.0f, 2.0f, 3.0f } },
        { "3\nkick\n0=1\n99999999999=2\n", 3, "kick", { 1.0f } },
        { "3", 3, "", {} },
        { "", 0, "", {} },
        { "\r\n3\r\nkick\r\n", 0, "", {}, Fails::invalidArgument },
        { "x4\nkick\n", 0, "", {}, Fails::invalidArgument },
        { "99999999999\nkick\n", 0, "", {}, Fails::outOfRange },
    };

    TestFolder folder;

    for (const auto& c : cases)
    {
        const auto file = folder.write ("p.tlo", c.text);

        switch (c.fails)
        {
            case Fails::invalidArgument: EXPECT_THROW (tulo::parsePresetFile (file), std::invalid_argument) << c.text; break;
            case Fails::outOfRange:      EXPECT_THROW (tulo::parsePresetFile (file), std::out_of_range) << c.text; break;
            case Fails::no:
            {
                const auto preset = tulo::parsePresetFile (file);
                EXPECT_EQ (preset.version, c.version) << c.text;
                EXPECT_EQ (preset.model, c.model) << c.text;
                EXPECT_EQ (preset.values, c.values) << c.text;
                break;
            }
        }
    }

    const auto missing = tulo::parsePresetFile (folder.getFolder().getChildFile ("absent.tlo"));
    EXPECT_EQ (missing.version, 0);
    EXPECT_TRUE (missing.model.isEmpty());
    EXPECT_TRUE (missing.values.empty());
}

TEST (PresetFile, FolderGivesThePresetFilesOfOneTypeByTheirSuffix)
{
    TestFolder folder;
    const std::string kick = "3\nkick\n0=1\n";

    for (const auto* name : { "a.tlo", "b.TLO", "c.Tlo", "d.txt", "e.tlo.bak", "f", "sub/g.tlo" })
        folder.write (name, kick);

    folder.write ("h.tlo", "3\nKick\n0=2\n");
    folder.write ("i.tlo", "3\nsnare\n0=3\n");
    folder.write ("j.tlo", "3\n");
    folder.write ("k.tlo", "");
    folder.makeFolder ("l.tlo");

    auto names = namesOf (tulo::loadPresetFolder (folder.getFolder(), "kick"));
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "a.tlo", "b.TLO", "h.tlo" }));

    EXPECT_EQ (namesOf (tulo::loadPresetFolder (folder.getFolder(), "SNARE")), juce::StringArray { "i.tlo" });
    EXPECT_TRUE (tulo::loadPresetFolder (folder.getFolder(), "clap").empty());
    EXPECT_TRUE (tulo::loadPresetFolder (folder.getFolder(), "").empty());

    const auto presets = tulo::loadPresetFolder (folder.getFolder(), "snare");
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].path, folder.getFolder().getChildFile ("i.tlo").getFullPathName());
    EXPECT_EQ (presets[0].preset.values, std::vector<float> { 3.0f });
}

TEST (PresetFile, BadVersionLineOfAnyTypeFailsTheFolder)
{
    TestFolder folder;
    folder.write ("a.tlo", "3\nkick\n0=1\n");
    const auto bad = folder.write ("b.tlo", "v3\nsnare\n0=1\n");
    EXPECT_THROW (tulo::loadPresetFolder (folder.getFolder(), "kick"), std::invalid_argument);

    try
    {
        tulo::loadPresetFolder (folder.getFolder(), "kick");
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ (juce::String (e.what()), "Version line of " + bad.getFullPathName() + " does not start with a number: \"v3\"");
    }

    folder.write ("b.tlo", "\r\n3\r\nsnare\r\n");
    EXPECT_THROW (tulo::loadPresetFolder (folder.getFolder(), "kick"), std::invalid_argument);

    folder.write ("b.tlo", "v3\nsnare\n0=1\n"); // a preset file only by its suffix
    folder.getFolder().getChildFile ("b.tlo").moveFileTo (folder.getFolder().getChildFile ("b.tlo.txt"));
    EXPECT_EQ (tulo::loadPresetFolder (folder.getFolder(), "kick").size(), 1u);
}

TEST (PresetFile, FolderKeepsTheFileSystemsListingOrder)
{
    TestFolder folder;

    for (int i = 0; i < 24; ++i)
        folder.write (juce::String (i).paddedLeft ('0', 2) + ".tlo", "3\nkick\n0=" + std::to_string (i) + "\n");

    juce::StringArray listed;
    auto* dir = opendir (folder.getFolder().getFullPathName().toRawUTF8());
    ASSERT_NE (dir, nullptr);

    while (const auto* entry = readdir (dir))
        if (juce::String (entry->d_name).endsWith (".tlo"))
            listed.add (entry->d_name);

    closedir (dir);

    const auto names = namesOf (tulo::loadPresetFolder (folder.getFolder(), "kick"));
    EXPECT_EQ (names, listed);
}
