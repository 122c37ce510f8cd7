#pragma once

#include <juce_core/juce_core.h>

/** A real folder under the temporary directory, removed with its contents at the end of
    the test.
*/
class TestFolder
{
public:
    TestFolder();
    ~TestFolder();

    const juce::File& getFolder() const { return folder; }

    /** Writes the bytes as they are (no line-end conversion), making missing parent folders. */
    juce::File write (const juce::String& relativePath, const std::string& bytes) const;

    juce::File makeFolder (const juce::String& relativePath) const;

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TestFolder)
};
