#include "presets/ModelDefinitions.h"

#include "connection/HomeOwner.h"
#include "connection/LogHolder.h"
#include "connection/WholeFile.h"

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
        const auto result = unpackEntry (*archive, i, targetFolder);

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

juce::Result ModelDefinitions::unpackEntry (juce::ZipFile& archive, int index, const juce::File& targetFolder)
{
    // Not through JUCE's own unpacking, which deletes the old file first and does not check
    // its writes: a full disk would leave definitions cut short, and they would be used.
    const auto& entry = *archive.getEntry (index);
    const auto path = entry.filename.replaceCharacter ('\\', '/');

    if (path.isEmpty())
        return juce::Result::ok();

    const auto target = targetFolder.getChildFile (path);

    if (! target.isAChildOf (targetFolder))
        return juce::Result::fail ("the entry is outside " + targetFolder.getFullPathName());

    if (path.endsWithChar ('/'))
        return HomeOwner::createFolder (target);

    // The archive is the program's own and holds none; one would lead writes out of the folder.
    if (entry.isSymbolicLink)
        return juce::Result::fail ("the entry is a symbolic link");

    const std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (index));
    juce::MemoryBlock bytes;

    if (in == nullptr || (juce::int64) in->readIntoMemoryBlock (bytes) != entry.uncompressedSize)
        return juce::Result::fail ("the entry does not read whole from the archive");

    if (const auto folder = HomeOwner::createFolder (target.getParentDirectory()); folder.failed())
        return folder;

    return WholeFile::replace (target, bytes.getData(), bytes.getSize());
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
