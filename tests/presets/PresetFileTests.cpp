/*
 * Checks how preset files are read and listed. parsePresetFile reads a version line, a type line
 * and then index = number lines, keeping the values in file order. Text that does not read whole
 * fails with std::invalid_argument or std::out_of_range. loadPresetFolder reads the .tlo files of
 * one folder whose type matches in any case and sorts them by comesBeforeByName; one bad file
 * fails the whole listing. The cases cover blank lines, CR LF ends, number forms, bytes that are
 * not valid UTF-8, error messages and name ordering.
 */
#include "TestFolder.h"

#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Which exception, if any, a case expects from parsePresetFile.
enum class Fails { no, invalidArgument, outOfRange };

// One preset text with the version, model and values it must yield; those three are ignored when
// the case expects a failure.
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
    // Blank lines are skipped, and spaces and tabs are dropped even inside a line. A version line
    // needs only a leading number. The index before = is ignored, so values keep the order of
    // their lines: 9=1, 9=2, 0=3 gives 1, 2, 3. A type byte that is not valid UTF-8 is read as one
    // character, matching its two-byte UTF-8 form.
    const std::vector<PresetCase> cases {
        { "3\nkick\n0=1.5\n1=2\n", 3, "kick", { 1.5f, 2.0f } },
        { "3\r\nkick\r\n0 = 1.5\r\n1\t=\t2\r\n", 3, "kick", { 1.5f, 2.0f } },
        { "\n\n3\n\nkick\n\n0=1\n\n", 3, "kick", { 1.0f } },
        { " 4 \n k i c k \n", 4, "kick", {} },
        { "4abc\nsnare\n", 4, "snare", {} },
        { "-2\nKick\n", -2, "Kick", {} },
        { "3\nkick\n0=+1.5\n1=-2\n2=.5\n3=1.\n4=2.5e1\n5=1E-2\n-1=7\n", 3, "kick", { 1.5f, -2.0f, 0.5f, 1.0f, 25.0f, 0.01f, 7.0f } },
        { "3\r\nkick\r\n0=1\r\n\r\n \t \r\n1=2\r\n", 3, "kick", { 1.0f, 2.0f } },
        { "3\nkick\n9=1\n9=2\n0=3\n", 3, "kick", { 1.0f, 2.0f, 3.0f } },
        { "3\nk\xe9\n", 3, juce::String (juce::CharPointer_UTF8 ("k\xc3\xa9")), {} },
        { "3\nk\xc3\xa9\n", 3, juce::String (juce::CharPointer_UTF8 ("k\xc3\xa9")), {} },
        { std::string ("2\n~\xff\xf0", 5), 2, juce::String (juce::CharPointer_UTF8 ("~\xc3\xbf\xc3\xb0")), {} },
        // Values count by position: a line that does not read whole would shift every later one.
        { "3\nkick\n0=1.5\n1=abc\n2=2.5\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=1,5\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=0x10\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=1.5abc\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=inf\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=nan\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=1e\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=1=2\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0:1\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\nx=3\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n1.5=4\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n3\n", 0, "", {}, Fails::invalidArgument },
        { "3\nkick\n0=1e99\n", 0, "", {}, Fails::outOfRange },
        { "3\nkick\n99999999999=2\n", 0, "", {}, Fails::outOfRange },
        { "3", 3, "", {} },
        { "", 0, "", {} },
        { "\r\n3\r\nkick\r\n", 0, "", {}, Fails::invalidArgument },
        { "x4\nkick\n", 0, "", {}, Fails::invalidArgument },
        { "99999999999\nkick\n", 0, "", {}, Fails::outOfRange },
    };

    TestFolder folder;

    // Among the cases, a lone version line gives an empty model and no values, and an empty file
    // gives version 0. A first line holding only CR fails, while leading empty LF lines are
    // skipped.
    for (const auto& c : cases)
    {
        // One file name is rewritten for each case, so each case reads only its own text.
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

    // A missing file gives an empty preset rather than an exception.
    const auto missing = tulo::parsePresetFile (folder.getFolder().getChildFile ("absent.tlo"));
    EXPECT_EQ (missing.version, 0);
    EXPECT_TRUE (missing.model.isEmpty());
    EXPECT_TRUE (missing.values.empty());
}

TEST (PresetFile, FolderGivesThePresetFilesOfOneTypeByTheirSuffix)
{
    TestFolder folder;
    const std::string kick = "3\nkick\n0=1\n";

    // Only a .tlo suffix counts, in any case, and only in the folder itself: sub is not searched.
    for (const auto* name : { "a.tlo", "b.TLO", "c.Tlo", "d.txt", "e.tlo.bak", "f", "sub/g.tlo" })
        folder.write (name, kick);

    folder.write ("h.tlo", "3\nKick\n0=2\n");
    folder.write ("i.tlo", "3\nsnare\n0=3\n");
    folder.write ("j.tlo", "3\n");
    folder.write ("k.tlo", "");
    folder.makeFolder ("l.tlo");

    // h.tlo joins because its Kick matches in any case; j.tlo with no type line, the empty k.tlo
    // and the folder l.tlo drop out.
    auto names = namesOf (tulo::loadPresetFolder (folder.getFolder(), "kick"));
    // This test checks which files are listed, not their order, so the names are sorted first.
    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "a.tlo", "b.TLO", "h.tlo" }));

    EXPECT_EQ (namesOf (tulo::loadPresetFolder (folder.getFolder(), "SNARE")), juce::StringArray { "i.tlo" });
    EXPECT_TRUE (tulo::loadPresetFolder (folder.getFolder(), "clap").empty());
    // An empty type matches no file, not even the ones without a type line.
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
    // b.tlo is a snare preset, yet its bad version line fails a listing for kick: every .tlo
    // file's version line is read.
    EXPECT_THROW (tulo::loadPresetFolder (folder.getFolder(), "kick"), std::invalid_argument);

    try
    {
        tulo::loadPresetFolder (folder.getFolder(), "kick");
    }
    catch (const std::invalid_argument& e)
    {
        // The message names the file's full path and quotes the version line.
        EXPECT_EQ (juce::String (e.what()), "Version line of " + bad.getFullPathName() + " does not start with a number: \"v3\"");
    }

    // A first line holding only CR fails the listing in the same way.
    folder.write ("b.tlo", "\r\n3\r\nsnare\r\n");
    EXPECT_THROW (tulo::loadPresetFolder (folder.getFolder(), "kick"), std::invalid_argument);

    folder.write ("b.tlo", "v3\nsnare\n0=1\n"); // a preset file only by its suffix
    folder.getFolder().getChildFile ("b.tlo").moveFileTo (folder.getFolder().getChildFile ("b.tlo.txt"));
    // Renamed with a .txt suffix, the same bad file is skipped and only a.tlo remains.
    EXPECT_EQ (tulo::loadPresetFolder (folder.getFolder(), "kick").size(), 1u);
}

TEST (PresetFile, ABadValueNamesTheFileAndTheLine)
{
    TestFolder folder;
    const auto file = folder.write ("Kick 1.tlo", "4\r\nkick\r\n\r\n0 = 1.5\r\n1 = abc\r\n2 = 2.5\r\n");

    try
    {
        tulo::parsePresetFile (file);
        FAIL() << "read without complaint";
    }
    catch (const std::invalid_argument& e)
    {
        // The quoted line has its spaces and CR removed.
        EXPECT_EQ (juce::String (e.what()), "Line 5 of " + file.getFullPathName() + " does not read as \"index = number\": \"1=abc\"");
    }

    // Shown cut short: the line comes from outside.
    folder.write ("Kick 1.tlo", "4\nkick\n0=" + std::string (5000, '7') + "x\n");
    // A single value line of over 5000 characters that does not read.
    EXPECT_THROW (tulo::loadPresetFolder (folder.getFolder(), "kick"), std::invalid_argument);

    try
    {
        tulo::loadPresetFolder (folder.getFolder(), "kick");
    }
    catch (const std::invalid_argument& e)
    {
        // The message stays under 200 characters beyond the path's length.
        EXPECT_LT (std::strlen (e.what()), 200u + (size_t) file.getFullPathName().length());
    }
}

TEST (PresetFile, NamesAreOrderedWithoutCaseAndWithTheirNumbersAsNumbers)
{
    // Each name comes before the next one.
    const juce::StringArray ordered {
        "Kick", "Kick 2", "Kick 10", "kick1", "Kick01a", "KICK2", "Kick2", "kick2", "Kick02b", "kick9", "Kick10",
        "Kick18446744073709551616", "Kick18446744073709551617", "Kicka", "KickB", "Snare", "snare 0"
    };

    // Every pair is checked both ways, and i == j checks that no name comes before itself. A
    // shorter prefix comes first, a space before a digit and a digit before a letter. Letters
    // compare without case, and case only breaks a tie, upper first. Digit runs compare by value,
    // even past the 64-bit range, so 2 comes before 10.
    for (int i = 0; i < ordered.size(); ++i)
        for (int j = 0; j < ordered.size(); ++j)
            EXPECT_EQ (tulo::comesBeforeByName (ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
}

TEST (PresetFile, FolderGivesItsPresetsInNameOrderWithoutHiddenFiles)
{
    TestFolder folder;
    const juce::StringArray byName { "Kick1.tlo", "kick2.TLO", "Kick3.tlo", "Kick9.tlo", "KICK10.tlo", "Kick11.tlo", "kick20.tlo" };

    // Made in an order that is neither the names' order nor its reverse, so that neither a
    // file system listing oldest first nor one listing newest first gives the names' order.
    for (const auto index : { 3, 0, 6, 1, 5, 2, 4 })
        folder.write (byName[index], "3\nkick\n0=" + std::to_string (index) + "\n");

    // What another desktop leaves on a stick: not a preset, and not readable as one.
    folder.write ("._Kick1.tlo", std::string ("\0\5\x16\x07\0\2\0\0Mac OS X", 16));
    // This file reads as a kick preset, yet it is left out because its name starts with a dot.
    folder.write (".Kick0.tlo", "3\nkick\n0=1\n");

    const auto presets = tulo::loadPresetFolder (folder.getFolder(), "kick");
    // The list comes in the names' order, whatever order the files were made in.
    EXPECT_EQ (namesOf (presets), byName);

    // Each file was written with its index in byName as its value, so value i shows that preset i
    // came from the right file.
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (presets[i].preset.values, std::vector<float> { (float) i });
}
