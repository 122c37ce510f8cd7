/*
 * Builds a shell script in a fresh temporary folder and steers each run of it through small
 * control files beside it. The setters write those files and the script reads them at run time, so
 * a change applies to the next run without rewriting the script. Each run appends its start and
 * end time in milliseconds to "starts" and "ends", which readTimes parses and waitForStarts polls.
 */
#include "FakeTool.h"

FakeTool::FakeTool()
    : folder (juce::File::createTempFile ("faketool"))
{
    // createTempFile only names an unused path; this makes it the folder for the script and its
    // control files, deleted with everything in it by the destructor.
    folder.createDirectory();
    // An empty output file exists from the start, so the script's cat finds one even when no test
    // sets an output.
    setOutput ({});
    // The script checks hang first, so a hanging run writes its pid and sleeps 30 seconds before
    // any delay or output. The signal comes after the end time is written, and status is read only
    // if the signal did not end the script. Lines end in \n for the shell.
    getFile().replaceWithText ("#!/bin/sh\n"
                               "dir=$(dirname \"$0\")\n"
                               "echo $(($(date +%s%N) / 1000000)) >> \"$dir/starts\"\n"
                               "if [ -f \"$dir/hang\" ]; then echo $$ > \"$dir/pid\"; sleep 30; fi\n"
                               "if [ -f \"$dir/delay\" ]; then sleep \"$(cat \"$dir/delay\")\"; fi\n"
                               "cat \"$dir/output\"\n"
                               "if [ -f \"$dir/pause\" ]; then sleep \"$(cat \"$dir/pause\")\"; fi\n"
                               "echo $(($(date +%s%N) / 1000000)) >> \"$dir/ends\"\n"
                               "if [ -f \"$dir/signal\" ]; then kill -\"$(cat \"$dir/signal\")\" $$; fi\n"
                               "if [ -f \"$dir/status\" ]; then exit \"$(cat \"$dir/status\")\"; fi\n",
                               false, false, "\n");
    getFile().setExecutePermission (true);
}

FakeTool::~FakeTool()
{
    folder.deleteRecursively();
}

void FakeTool::setOutput (const juce::String& text) const
{
    folder.getChildFile ("output").replaceWithText (text, false, false, nullptr);
}

void FakeTool::setOutputBytes (const void* data, size_t size) const
{
    folder.getChildFile ("output").replaceWithData (data, size);
}

void FakeTool::setExitStatus (int status) const
{
    folder.getChildFile ("status").replaceWithText (juce::String (status));
}

void FakeTool::makeKillItself (int signal) const
{
    folder.getChildFile ("signal").replaceWithText (juce::String (signal));
}

void FakeTool::setDelaySeconds (double seconds) const
{
    folder.getChildFile ("delay").replaceWithText (juce::String (seconds, 3));
}

void FakeTool::setPauseAfterOutputSeconds (double seconds) const
{
    folder.getChildFile ("pause").replaceWithText (juce::String (seconds, 3));
}

void FakeTool::makeHang() const
{
    folder.getChildFile ("hang").create();
}

int FakeTool::getHangingPid() const
{
    return folder.getChildFile ("pid").loadFileAsString().trim().getIntValue();
}

juce::Array<juce::int64> FakeTool::readTimes (const char* name) const
{
    juce::Array<juce::int64> times;

    for (const auto& line : juce::StringArray::fromLines (folder.getChildFile (name).loadFileAsString().trim()))
        if (line.isNotEmpty())
            times.add (line.getLargeIntValue());

    return times;
}

bool FakeTool::waitForStarts (int count, int timeoutMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (getStarts().size() < count)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

bool FakeTool::hasLiveProcessesInItsGroup() const
{
    const auto group = getHangingPid();

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // /proc/<pid>/stat: pid (name) state ppid pgrp ...
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // Only the text after the last ')' is split, as the name in parentheses may hold spaces; a
        // /proc folder with no readable stat gives empty text, no fields, and is skipped.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

        if (fields.size() > 2 && fields[2].getIntValue() == group && fields[0] != "Z")
            return true;
    }

    return false;
}
