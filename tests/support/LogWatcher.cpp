/*
 * Reports what the shared logger has written to its file since a starting offset. The holder keeps
 * the shared LogHolder alive. clear() records the file's current size, and getText() loads the
 * whole file and decodes the bytes past that offset. lines() splits that text, strips CR and drops
 * the empty entry a final LF leaves.
 */
#include "LogWatcher.h"

#include "connection/LogHolder.h"

namespace tulo::test
{

struct LogWatcher::Holder
{
    juce::SharedResourcePointer<tulo::LogHolder> log;
};

LogWatcher::LogWatcher() : holder (std::make_unique<Holder>())
{
    clear();
}

LogWatcher::~LogWatcher() = default;

void LogWatcher::clear()
{
    start = holder->log->logger->getLogFile().getSize();
}

juce::String LogWatcher::getText() const
{
    juce::MemoryBlock bytes;
    holder->log->logger->getLogFile().loadFileAsData (bytes);

    // A file no longer than the offset, unchanged or shortened, gives empty text.
    if ((juce::int64) bytes.getSize() <= start)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + start,
                                   (int) ((juce::int64) bytes.getSize() - start));
}

juce::StringArray LogWatcher::lines() const
{
    const auto text = getText();

    juce::StringArray result;

    for (auto line : juce::StringArray::fromLines (text))
        result.add (line.trimCharactersAtEnd ("\r"));

    // For text "a\nb\n", a trailing empty entry after "b" is dropped; only a final LF causes this,
    // so a real empty last line without LF stays.
    if (! result.isEmpty() && result[result.size() - 1].isEmpty() && text.endsWith ("\n"))
        result.remove (result.size() - 1);

    return result;
}

juce::StringArray LogWatcher::linesStartingWith (const juce::String& prefix) const
{
    juce::StringArray result;

    for (const auto& line : lines())
        if (line.startsWith (prefix))
            result.add (line);

    return result;
}

bool LogWatcher::contains (const juce::String& line) const
{
    return lines().contains (line);
}

} // namespace tulo::test
