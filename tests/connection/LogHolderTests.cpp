/*
 * Tests LogHolder against real files in the Tulo folder under the user's application data
 * directory. Each holder's logger writes to a file named after the moment it was made. The file
 * holds the file logger's header block, then one line per message. The tests check name clashes
 * within one second, holders created at once on many threads, sharing through
 * SharedResourcePointer, and that getDataFolder names the folder without making it.
 */
#include "connection/LogHolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace
{
juce::File logFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tulo");
}

// Reads raw bytes rather than text lines, so the "\r\n" line ends stay as written for the tests to
// match.
juce::String contentOf (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    return bytes.toString();
}

// The header written before the date: a blank line, 58 asterisks, the title, then "Log started: ".
const juce::String header = "\r\n"
                            + juce::String::repeatedString ("*", 58) + "\r\n"
                            + "Tulo Vovuzuv Manager\r\n"
                            + "Log started: ";
} // namespace

TEST (LogHolder, FileIsNamedAfterTheTimeAndStartsWithTheHeaderBlock)
{
    tulo::LogHolder holder;
    const auto file = holder.logger->getLogFile();

    EXPECT_EQ (file.getParentDirectory(), logFolder());
    EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(),
                                   std::regex (R"(TuloRezidevLog_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(\(\d+\))?\.log)")));

    holder.logger->logMessage ("HardwareModule::connect /dev/ttyACM0");
    holder.logger->logMessage ("");
    holder.logger->logMessage ("TyCmd::Device List: a\nb");

    const auto text = contentOf (file);
    ASSERT_TRUE (text.startsWith (header)) << text;

    // A line feed in a message is escaped: no message makes more than one line.
    const auto lines = juce::StringArray::fromTokens (text.fromFirstOccurrenceOf ("Log started: ", false, false), "\n", "");
    // Only "\n" splits, so each line keeps its "\r". The file's final "\r\n" leaves an empty last
    // token.
    ASSERT_EQ (lines.size(), 6) << text; // the date line, the blank line, three message lines and the tail
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), std::regex (R"(\d{1,2} \w{3} \d{4} \d{1,2}:\d{2}:\d{2}[ap]m\r)"))) << lines[0];
    EXPECT_EQ (lines[1], "\r");
    EXPECT_EQ (lines[2], "HardwareModule::connect /dev/ttyACM0\r");
    EXPECT_EQ (lines[3], "\r");
    EXPECT_EQ (lines[4], "TyCmd::Device List: a\\nb\r");
    EXPECT_EQ (lines[5], "");
}

TEST (LogHolder, SecondLogInTheSameSecondGetsANumberInParentheses)
{
    logFolder().deleteRecursively(); // logs that other tests made in this second

    for (int attempt = 0; attempt < 5; ++attempt)
    {
        tulo::LogHolder first, second;
        const auto a = first.logger->getLogFile().getFileNameWithoutExtension();
        const auto b = second.logger->getLogFile().getFileNameWithoutExtension();

        // The first 34 characters are "TuloRezidevLog_" plus "YYYY-MM-DD_HH-MM-SS" (15 + 19), so
        // equal prefixes mean the same second.
        if (a.substring (0, 34) != b.substring (0, 34))
            continue; // the clock ticked between the two: try again

        // The clashing name gets "(2)" before the extension.
        EXPECT_EQ (b, a.substring (0, 34) + "(2)");
        EXPECT_TRUE (second.logger->getLogFile().hasFileExtension (".log"));
        return;
    }

    FAIL() << "no two loggers in the same second";
}

TEST (LogHolder, LoggersStartedTogetherEachGetAFileOfTheirOwn)
{
    // As two programs started in the same second: every logger races for the same name.
    constexpr int loggers = 8;

    for (int round = 0; round < 3; ++round)
    {
        std::atomic<int> ready { 0 };
        std::vector<std::unique_ptr<tulo::LogHolder>> holders (loggers);
        std::vector<std::thread> threads;

        for (int i = 0; i < loggers; ++i)
            threads.emplace_back ([&, i]
            {
                ++ready;
                // Spins until every thread has started, so the constructions overlap and race for
                // one name.
                while (ready.load() < loggers) {}
                holders[(size_t) i] = std::make_unique<tulo::LogHolder>();
            });

        for (auto& t : threads)
            t.join();

        std::set<juce::String> names;

        for (auto& holder : holders)
        {
            const auto file = holder->logger->getLogFile();
            names.insert (file.getFullPathName());
            // Equal first and last indexes mean "Log started: " appears at most once, so no two
            // loggers wrote a header into one file.
            EXPECT_EQ (contentOf (file).indexOf ("Log started: "), contentOf (file).lastIndexOf ("Log started: ")) << file.getFileName();
        }

        // The set keeps one entry per distinct path, so its size equals the logger count only if
        // every path differs.
        EXPECT_EQ (names.size(), (size_t) loggers);
    }
}

TEST (LogHolder, SharedPointerMakesOneLogForAllHolders)
{
    juce::SharedResourcePointer<tulo::LogHolder> a, b;
    EXPECT_EQ (&*a, &*b);
    EXPECT_EQ (a.getReferenceCount(), 2);
}

TEST (LogHolder, DataFolderIsNamedButNotCreated)
{
    const auto folder = tulo::getDataFolder();
    EXPECT_EQ (folder, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tulo"));

    // After deleting the folder, a second call still returns the same path and leaves the folder
    // absent.
    folder.deleteRecursively();
    EXPECT_EQ (tulo::getDataFolder(), folder);
    EXPECT_FALSE (folder.exists());
}
