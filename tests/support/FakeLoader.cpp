/*
 * Puts a shell script named teensy_loader_cli in a fresh temporary folder and puts that folder
 * first on PATH while the object lives, so a child process that looks the loader up by name runs
 * the script. The object and the script talk only through files in that folder. Tests write
 * status, hang and at-end to steer the next run, and read args, flashed and pid afterwards. The
 * script writes args and pid under a .new name and then moves them, so a reader never sees half a
 * file.
 */
#include "FakeLoader.h"

// When PATH is unset, "/usr/bin:/bin" follows the folder instead.
FakeLoader::FakeLoader()
    : folder (juce::File::createTempFile ("loader")),
      path ("PATH", folder.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
{
    // createTempFile only picks an unused name; the folder itself is made here.
    folder.createDirectory();
    const auto script = folder.getChildFile ("teensy_loader_cli");
    script.replaceWithText ("#!/bin/sh\n"
                            "dir=$(dirname \"$0\")\n"
                            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/args.new\" && mv \"$dir/args.new\" \"$dir/args\"\n"
                            "echo 'Teensy Loader, Command Line, Version 2.2'\n"
                            "if [ -f \"$dir/hang\" ]; then echo $$ > \"$dir/pid.new\" && mv \"$dir/pid.new\" \"$dir/pid\"; exec sleep 30; fi\n"
                            "status=$(cat \"$dir/status\" 2>/dev/null || echo 0)\n"
                            "if [ \"$status\" = 0 ]; then : > \"$dir/flashed\"; else echo 'error writing to Teensy'; fi\n"
                            "if [ -f \"$dir/at-end\" ]; then sh \"$dir/at-end\"; fi\n"
                            "exit $status\n",
                            false, false, "\n");
    script.setExecutePermission (true);
}

FakeLoader::~FakeLoader()
{
    folder.deleteRecursively();
}

void FakeLoader::failWith (int status) const
{
    folder.getChildFile ("status").replaceWithText (juce::String (status));
}

void FakeLoader::makeHang() const
{
    folder.getChildFile ("hang").create();
}

void FakeLoader::runAtEnd (const juce::String& command) const
{
    folder.getChildFile ("at-end").replaceWithText (command + "\n", false, false, "\n");
}

bool FakeLoader::hasRun() const
{
    return folder.getChildFile ("args").existsAsFile();
}

bool FakeLoader::hasFlashed() const
{
    return folder.getChildFile ("flashed").existsAsFile();
}

int FakeLoader::getHangingPid() const
{
    // Before the loader has hung there is no pid file, and the empty string reads as 0.
    return folder.getChildFile ("pid").loadFileAsString().getIntValue();
}

juce::StringArray FakeLoader::getArguments() const
{
    // trimEnd drops the script's final newline so the list has no empty last argument.
    return juce::StringArray::fromLines (folder.getChildFile ("args").loadFileAsString().trimEnd());
}
