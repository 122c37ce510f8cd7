#include "FuzzFolder.h"

#include "connection/LogHolder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace tulo
{

namespace
{
    /** The run's log, escaped as ever but written nowhere: a long run would otherwise fill the
        disk (and, in a debug build, the terminal, where JUCE echoes every line).
    */
    struct SilentLog : public LineLogger
    {
        SilentLog() : LineLogger (juce::File ("/dev/null"), {}) {}
        void logMessage (const juce::String& message) override { escaped = escape (message); }
        juce::String escaped;
    };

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
            (*log)->logger = std::make_unique<SilentLog>();
        }

        ~Folder()
        {
            log.reset();
            folder.deleteRecursively();
            juce::DeletedAtShutdown::deleteAll();
            juce::MessageManager::deleteInstance();
        }

        juce::File folder;

        // One log for the whole run, not one per input.
        std::unique_ptr<juce::SharedResourcePointer<LogHolder>> log;
    };
}

const juce::File& fuzzFolder()
{
    static Folder made;
    return made.folder;
}

} // namespace tulo
