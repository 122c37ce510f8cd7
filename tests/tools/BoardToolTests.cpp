#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <vector>

TEST (BoardTool, TakesArgumentsAndEnvironmentThatAreNoUtf8)
{
    // The shell passes the bytes as they are; \300\200 is an overlong NUL.
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "exec \"$0\" upload -B x \"$(printf 'a\\300\\200bbbbbbbbbbbbbbbbbbbbbbbbbb.hex')\"", "cannot open the file" },
        { "RACK_DIR=\"$(printf '/nowhere/a\\300\\200bbbbbbbbbbbbbbbbbbbbbbbbbb')\" exec \"$0\" list --verbose --output json", "[]" },
    };

    for (const auto& [script, expected] : cases)
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (juce::StringArray { "/bin/sh", "-c", script, TULO_TYCMD_PATH },
                                 juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = tool.readAllProcessOutput();
        EXPECT_TRUE (output.contains (expected)) << output;
        EXPECT_FALSE (output.contains ("Sanitizer")) << output;
    }
}
