#include "FuzzFolder.h"

#include "connection/LogHolder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace tulo
{

namespace
{
    struct Folder
    {
        Folder()
        {
            char pattern[] = "/tmp/tulo-fuzz-XXXXXX";
            const char* made = mkdtemp (pattern);

            if (made == nullptr)
                std::abort();

            folder = juce::File (made);
            setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
            folder.getChildFile ("home").createDirectory();
            juce::MessageManager::getInstance();
            log = std::make_unique<juce::SharedResourcePointer<LogHolder>>();
        }

        ~Folder()
        {
            log.reset();
            folder.deleteRecursively();
            juce::DeletedAtShutdown::deleteAll();
            juce::MessageManager::deleteInstance();
        }

        juce::File folder;

        // One log file for the whole run, not one per input.
        std::unique_ptr<juce::SharedResourcePointer<LogHolder>> log;
    };
}

const juce::File& fuzzFolder()
{
    static Folder made;
    return made.folder;
}

} // namespace tulo
