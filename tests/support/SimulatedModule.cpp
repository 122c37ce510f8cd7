#include "SimulatedModule.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

juce::File SimulatedModule::getExecutable()
{
    return juce::File (MODULE_SIM_PATH);
}

SimulatedModule::SimulatedModule (const juce::File& rackToUse, const juce::String& serialToUse, const juce::StringArray& options)
    : rack (rackToUse), serial (serialToUse), tag (serialToUse + "-Teensy")
{
    if (options.contains ("--tag"))
        tag = options[options.indexOf ("--tag") + 1];

    output = rack.getChildFile ("sim-" + serial + "-" + juce::String (juce::Random::getSystemRandom().nextInt()) + ".out");

    juce::StringArray arguments { getExecutable().getFullPathName(), "--serial", serial };
    arguments.addArray (options);

    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

SimulatedModule::~SimulatedModule()
{
    unplug();
}

void SimulatedModule::unplug()
{
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    int status = 0;
    waitpid (pid, &status, 0);
    pid = -1;
}

juce::var SimulatedModule::readBoard() const
{
    const auto file = rack.getChildFile (getTag() + ".json");
    return file.existsAsFile() ? juce::JSON::parse (file) : juce::var();
}

juce::String SimulatedModule::getLocation() const
{
    return readBoard().getProperty ("location", {}).toString();
}

void SimulatedModule::clearSerialInBoardFile()
{
    auto json = readBoard();

    if (auto* object = json.getDynamicObject())
        object->setProperty ("serial", "");

    const auto file = rack.getChildFile (getTag() + ".json");
    juce::TemporaryFile temporary (file);
    temporary.getFile().replaceWithText (juce::JSON::toString (json));
    temporary.overwriteTargetFileWithTemporary();
}

tulo::BoardDevice SimulatedModule::getBoard() const
{
    const auto json = readBoard();
    tulo::BoardDevice board;

    board.tag = json.getProperty ("tag", {}).toString();
    board.location = json.getProperty ("location", {}).toString();
    board.model = json.getProperty ("model", {}).toString();
    board.description = json.getProperty ("description", {}).toString();
    board.serial = json.getProperty ("serial", {}).toString();

    if (auto* interfaces = json.getProperty ("interfaces", {}).getArray())
        for (auto& i : *interfaces)
            board.interfaces.emplace_back (i[0].toString(), i[1].toString());

    return board;
}

bool SimulatedModule::waitUntilListed() const
{
    for (int i = 0; i < 1000; ++i)
    {
        const auto interfaces = readBoard().getProperty ("interfaces", {});

        if (interfaces.size() > 0)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return false;
}

juce::StringArray SimulatedModule::getReceivedLines() const
{
    return juce::StringArray::fromLines (output.loadFileAsString().trimEnd());
}
