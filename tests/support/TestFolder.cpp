/*
 * Owns a uniquely named folder under the temporary directory, deleted with its contents when the
 * object goes. write and makeFolder resolve relative paths against it, and both create missing
 * parent folders first.
 */
#include "TestFolder.h"

TestFolder::TestFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("tulo-presets-test-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

TestFolder::~TestFolder()
{
    folder.deleteRecursively();
}

juce::File TestFolder::write (const juce::String& relativePath, const std::string& bytes) const
{
    const auto file = folder.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    // replaceWithData deletes the file for no bytes: an empty file must still exist.
    if (bytes.empty())
    {
        file.deleteFile();
        file.create();
    }
    else
    {
        file.replaceWithData (bytes.data(), bytes.size());
    }

    return file;
}

juce::File TestFolder::makeFolder (const juce::String& relativePath) const
{
    const auto child = folder.getChildFile (relativePath);
    // The child is returned even when it could not be created.
    child.createDirectory();
    return child;
}
