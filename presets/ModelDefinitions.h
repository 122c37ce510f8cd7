#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tulo
{

/** The definitions archive that the program carries ("models.zip") and its unpacking. */
class ModelDefinitions
{
public:
    /** The embedded archive, read from memory. */
    static std::unique_ptr<juce::ZipFile> openArchive();

    /** Extracts every entry into the folder in the archive's own order, replacing the files
        that are there; stops at the first entry that fails, and logs why. Files the archive
        does not hold are left alone.
    */
    static void unpack (const juce::File& targetFolder);

    /** Extracts one entry: a folder is made, a file is replaced only by a whole copy. */
    static juce::Result unpackEntry (juce::ZipFile& archive, int index, const juce::File& targetFolder);
};

/** Unpacks the archive into the data folder's "Data" subfolder, as every start does. */
void unpackModelDefinitions();

/** The data folder's "Data" subfolder, where the definitions are read from. */
juce::File getModelDefinitionsFolder();

} // namespace tulo
