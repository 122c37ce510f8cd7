/*
 * Checks PresetTranslator::translatePreset, which reads a preset file and puts its values into the
 * order of the module's drum type and version. The fixture writes each preset to one file, p.tlo,
 * through presetText, and checkTranslation rebuilds each expected target value from the cache's
 * definitions. Values are carried by parameter name from the source version, and the rest take the
 * target's default. A preset of the same type in any case and the same version is passed as read,
 * without loading definitions. Missing versions, type lines that name no drum type and presets
 * with too few values fail with exceptions.
 */
#include "TestFolder.h"

#include "presets/ModelDefinitions.h"
#include "presets/PresetTranslator.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Values that cannot be mistaken for a default: 1000 + the position in the preset.
std::string presetText (int version, const std::string& type, size_t count)
{
    // CR LF line ends, as in the shipped files.
    auto text = std::to_string (version) + "\r\n" + type + "\r\n";

    for (size_t i = 0; i < count; ++i)
        text += std::to_string (i) + " = " + std::to_string (1000 + i) + "\r\n";

    return text;
}

class Translation : public testing::Test
{
protected:
    // Unpacks once before the suite's first test, so the cache below finds the shipped
    // definitions.
    static void SetUpTestSuite() { tulo::unpackModelDefinitions(); }

    tulo::Preset translate (int version, const std::string& type, size_t count, const juce::String& moduleType, int moduleVersion)
    {
        return tulo::PresetTranslator::translatePreset (cache, folder.write ("p.tlo", presetText (version, type, count)),
                                                        moduleType, moduleVersion);
    }

    // Returns the exception's message, or "no error" when translation succeeds, so cases compare
    // as strings.
    std::string errorOf (int version, const std::string& type, size_t count, const juce::String& moduleType, int moduleVersion)
    {
        try
        {
            translate (version, type, count, moduleType, moduleVersion);
        }
        catch (const std::exception& e)
        {
            return e.what();
        }

        return "no error";
    }

    // Checks every value of the translation against the definitions: carried by name from
    // the source version, or the target's default; returns how many were carried.
    size_t checkTranslation (const tulo::Preset& result, const juce::String& type, int from, int to)
    {
        const auto& source = cache.getModelDefinitions (type).at (from);
        const auto& target = cache.getModelDefinitions (type).at (to);
        EXPECT_EQ (result.version, to);
        EXPECT_EQ (result.values.size(), target.params.size());

        size_t carried = 0;

        for (const auto& parameter : target.params)
        {
            const auto found = source.byName.find (parameter.name);
            // Preset value i was written as 1000 + i, so a carried value equals 1000 plus its
            // source index; a name at source index 3 must arrive as 1003 at its target index.
            const auto expected = found != source.byName.end() ? 1000.0f + static_cast<float> (found->second.index)
                                                               : parameter.defaultValue;
            carried += found != source.byName.end() ? 1u : 0u;
            EXPECT_FLOAT_EQ (result.values.at (static_cast<size_t> (parameter.index)), expected) << parameter.name;
        }

        return carried;
    }

    TestFolder folder;
    tulo::PatchDefinitionCache cache { tulo::getModelDefinitionsFolder().getFullPathName() };
};
} // namespace

TEST_F (Translation, KickOneToFourCarriesThirtyTwoAndDefaultsTheRest)
{
    // kick 1 has 32 parameters and kick 4 has 66, so all 32 are carried and 34 take defaults.
    const auto result = translate (1, "kick", 32, "kick", 4);
    ASSERT_EQ (result.values.size(), 66u);
    EXPECT_EQ (checkTranslation (result, "kick", 1, 4), 32u);
    EXPECT_EQ (result.model, "kick");

    // A preset that writes its type "Kick" finds the kick definitions too.
    EXPECT_EQ (checkTranslation (translate (1, "Kick", 32, "kick", 4), "kick", 1, 4), 32u);
}

TEST_F (Translation, HihatFourToEightDropsFlangeMixLevelAndBackDefaultsIt)
{
    const auto up = translate (4, "hihat", 50, "hihat", 8);
    ASSERT_EQ (up.values.size(), 56u);
    // hihat 4 has 50 parameters and hihat 8 has 56; FlangeMixLevel is the one hihat 4 name missing
    // from 8, so 49 carry.
    EXPECT_EQ (checkTranslation (up, "hihat", 4, 8), 49u);

    const auto flangeMixLevel = cache.getModelDefinitions ("hihat").at (4).byName.at ("FlangeMixLevel").index;
    const std::set<float> sent (up.values.begin(), up.values.end());
    // The dropped value appears nowhere among those sent.
    EXPECT_EQ (sent.count (1000.0f + static_cast<float> (flangeMixLevel)), 0u);

    // HiHat as the module type finds the same definitions.
    const auto down = translate (8, "hihat", 56, "HiHat", 4);
    ASSERT_EQ (down.values.size(), 50u);
    EXPECT_EQ (checkTranslation (down, "hihat", 8, 4), 49u);
    // Going back, FlangeMixLevel gets its default from version 0.
    EXPECT_FLOAT_EQ (down.values[static_cast<size_t> (flangeMixLevel)],
                     cache.getModelDefinitions ("hihat").at (0).getDefault ("FlangeMixLevel"));
}

TEST_F (Translation, VersionZeroFollowsTheDefaultsOrder)
{
    // A version 0 preset holds its 66 values in DefaultValues.txt order, and all 32 of kick 1's
    // names are among them.
    const auto result = translate (0, "kick", 66, "kick", 1);
    ASSERT_EQ (result.values.size(), 32u);
    EXPECT_EQ (checkTranslation (result, "kick", 0, 1), 32u);
}

TEST_F (Translation, SameTypeAndVersionIsSentAsRead)
{
    // Counts below, at and above kick 4's 66 parameters all pass through unchanged, with the type
    // text kept as written.
    for (const auto count : { size_t { 0 }, size_t { 3 }, size_t { 70 } })
    {
        const auto result = translate (4, "KICK", count, "kick", 4);
        EXPECT_EQ (result.values.size(), count);
        EXPECT_EQ (result.model, "KICK");

        for (size_t i = 0; i < count; ++i)
            EXPECT_FLOAT_EQ (result.values[i], 1000.0f + static_cast<float> (i));
    }

    EXPECT_TRUE (cache.models.empty()); // nothing needed the definitions
    // tazza has no definitions at all, yet the same version still passes its values.
    EXPECT_EQ (translate (5, "tazza", 4, "tazza", 5).values.size(), 4u);
}

TEST_F (Translation, VersionsTheDefinitionsLackFail)
{
    struct Case
    {
        int version;
        std::string type;
        juce::String moduleType;
        int moduleVersion;
        std::string error;
    };

    const std::string noPreset = "Patch definition map doesn't have preset version";
    const std::string noNew = "Patch definition map doesn't have new version";

    // The preset version is checked first: -1 to -2 and tazza 5 to 3 report the preset version
    // although the target is missing too.
    const std::vector<Case> cases {
        { 8, "hihat", "hihat", 9, noNew },
        { 2, "hihat", "hihat", 8, noPreset },
        { 9, "hihat", "hihat", 8, noPreset },
        { 4, "hihat", "hihat", 2, noNew },
        { -1, "kick", "kick", 4, noPreset },
        { -1, "kick", "kick", -2, noPreset },
        { 5, "tazza", "tazza", 3, noPreset },
        { 0, "tazza", "tazza", 3, noNew },
    };

    for (const auto& c : cases)
        EXPECT_EQ (errorOf (c.version, c.type, 40, c.moduleType, c.moduleVersion), c.error)
            << c.type << " " << c.version << " to " << c.moduleVersion;

    // The kick definitions were loaded and stay cached even though both kick cases failed.
    EXPECT_EQ (cache.models.count ("kick"), 1u);
}

TEST_F (Translation, TypeLineThatNamesNoDrumTypeFailsBeforeAnyDefinitionIsSought)
{
    // The last is a file of bytes that are no UTF-8, without a final line end.
    for (const auto& text : { std::string ("2\n../kick\n"), std::string ("2\nkick/../kick\n"), std::string ("2\nkicks\n"),
                              std::string ("2\n.\n"), std::string ("2\n \t\n"), std::string ("2\n~\xff\xf0", 5) })
    {
        const auto file = folder.write ("p.tlo", text);

        try
        {
            tulo::PresetTranslator::translatePreset (cache, file, "kick", 4);
            ADD_FAILURE() << text;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (juce::String (e.what()).upToLastOccurrenceOf (":", false, false),
                       "Drum type line of " + file.getFullPathName() + " names no drum type") << text;
        }
    }

    // No definitions were loaded for any of these files.
    EXPECT_TRUE (cache.models.empty());

    // Any letter case is a drum type, as before.
    EXPECT_EQ (translate (1, "KiCk", 32, "kick", 4).values.size(), 66u);
}

TEST_F (Translation, PresetWithTooFewValuesFails)
{
    // kick 1 needs 32 values; with 31, one position is left unread.
    EXPECT_THROW (translate (1, "kick", 31, "kick", 4), std::out_of_range);
}

TEST_F (Translation, BadVersionLineFails)
{
    // A first line holding only CR is no version line.
    EXPECT_THROW (tulo::PresetTranslator::translatePreset (cache, folder.write ("p.tlo", "\r\n1\r\nkick\r\n"), "kick", 4),
                  std::invalid_argument);
}

TEST_F (Translation, FileIsReadAtTranslationTime)
{
    const auto file = folder.write ("p.tlo", presetText (4, "kick", 2));
    EXPECT_EQ (tulo::PresetTranslator::translatePreset (cache, file, "kick", 4).values.size(), 2u);

    // Rewriting the same file between calls changes the result: 4 to 4 passes two values, while 1
    // to 4 gives 66.
    folder.write ("p.tlo", presetText (1, "kick", 32));
    EXPECT_EQ (tulo::PresetTranslator::translatePreset (cache, file, "kick", 4).values.size(), 66u);
}
