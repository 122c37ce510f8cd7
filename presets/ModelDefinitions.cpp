#include "presets/ModelDefinitions.h"

#include "connection/LogHolder.h"

#include <DefinitionsData.h>

namespace tulo
{

std::unique_ptr<juce::ZipFile> ModelDefinitions::openArchive()
{
    return std::make_unique<juce::ZipFile> (new juce::MemoryInputStream (DefinitionsData::models_zip,
                                                                          static_cast<size_t> (DefinitionsData::models_zipSize),
                                                                          false),
                                            true);
}

void ModelDefinitions::unpack (const juce::File& targetFolder)
{
    const auto archive = openArchive();

    for (int i = 0; i < archive->getNumEntries(); ++i)
    {
        const auto result = archive->uncompressEntry (i, targetFolder, juce::ZipFile::OverwriteFiles::yes,
                                                    juce::ZipFile::FollowSymlinks::no);

        if (result.failed())
        {
            // Later entries might depend on this one (a folder, say): what is in place is used.
            juce::SharedResourcePointer<LogHolder> logger;
            logger->logger->logMessage ("ModelDefinitions::unpack stopped at " + archive->getEntry (i)->filename
                                        + ": " + result.getErrorMessage());
            return;
        }
    }
}

void unpackModelDefinitions()
{
    ModelDefinitions::unpack (getModelDefinitionsFolder());
}

juce::File getModelDefinitionsFolder()
{
    return getDataFolder().getChildFile ("Data");
}

} // namespace tulo
