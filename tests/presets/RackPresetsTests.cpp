#include "TestFolder.h"

#include "presets/BankLoader.h"
#include "presets/ModelDefinitions.h"
#include "presets/PresetFile.h"

#include <gtest/gtest.h>

// The preset folders that the simulated rack offers for Load Bank, made by the script from
// the project's own definitions: each reads, in name order, and translates to the parameter
// version of the rack's module of that drum type.
TEST (RackPresets, EveryDrumTypeGetsAFolderThatLoadsIntoTheRacksModule)
{
    TestFolder target;
    juce::ChildProcess script;
    ASSERT_TRUE (script.start (juce::StringArray { "/bin/sh", TULO_SOURCE_DIR "/tools/make-preset-folders",
                                                   target.getFolder().getFullPathName() }));
    const auto output = script.readAllProcessOutput();
    ASSERT_TRUE (script.waitForProcessToFinish (20000));
    ASSERT_EQ (script.getExitCode(), 0u) << output;

    tulo::BankLoader loader (tulo::getModelDefinitionsFolder());

    struct Case { juce::String type, display; int moduleVersion; size_t values; };

    // The rack's kick (firmware 7), snare (firmware 5) and hihat (firmware 3, parameter
    // version 3); a clap of firmware 5.
    for (const auto& c : { Case { "kick", "Kick", 4, 66 }, Case { "snare", "Snare", 2, 59 },
                           Case { "hihat", "Hihat", 3, 49 }, Case { "clap", "Clap", 5, 44 } })
    {
        const auto presets = tulo::loadPresetFolder (target.getFolder().getChildFile (c.type), c.type);
        ASSERT_EQ (presets.size(), 3u) << c.type;

        const int numbers[] { 1, 2, 10 };

        for (size_t i = 0; i < presets.size(); ++i)
        {
            EXPECT_EQ (juce::File (presets[i].path).getFileName(), c.display + " " + juce::String (numbers[i]) + ".tlo");
            EXPECT_EQ (loader.translatePreset (presets[i].path, c.type, c.moduleVersion).values.size(), c.values) << c.type;
        }
    }

    EXPECT_EQ (loader.translatePreset (target.getFolder().getChildFile ("kick/Kick 1.tlo").getFullPathName(), "kick", 4).values.front(),
               100.0f); // "SineAFreq = 100.0"
    EXPECT_FALSE (target.getFolder().getChildFile ("tazza").exists()); // no definitions, no presets
}
