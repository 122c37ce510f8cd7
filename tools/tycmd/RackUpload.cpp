/*
 * Flashes a simulated board by talking to the rack through files. run finds the board file by its
 * tag and reads its "upload" key, which can make the upload fail, hang, or first wait for the
 * button. It then writes the order "<tag>.flash" holding the type name and firmware number. Next
 * it polls, within waitBound, until that order is gone and the board file has changed to show the
 * new module on a serial port.
 */
#include "RackUpload.h"
#include "BoardListing.h"
#include "TextFile.h"
#include "UploadSteps.h"

#include "connection/WholeFile.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace tulo
{

namespace
{
    // Board files are replaced whole, so a new inode or modification time means a new state;
    // inode numbers can be reused, hence both.
    juce::String versionOf (const juce::File& file)
    {
        struct stat info {};

        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return {};

        // Gives text such as "1234:56.789" (inode:seconds.nanoseconds). A file that cannot be
        // stat'ed gives an empty version.
        return juce::String ((juce::int64) info.st_ino) + ":" + juce::String ((juce::int64) info.st_mtim.tv_sec)
             + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec);
    }

    juce::String contentOf (const juce::File& boardFile)
    {
        juce::String text;
        // A missing, unreadable or oversized file reads as empty text.
        return TextFile::read (boardFile, BoardListing::maxBoardFileSize, text) ? text : juce::String();
    }

    bool hasSerialPort (const juce::var& board)
    {
        juce::String path;
        return BoardListing::findInterface (board, "Serial", path) && path.isNotEmpty();
    }

    juce::String typeNameFor (const juce::String& code)
    {
        static const juce::StringArray codes { "BD", "SN", "HH", "CP", "TZ" };
        static const juce::StringArray names { "kick", "snare", "hihat", "clap", "tazza" };
        // An unknown code has index -1, and juce::StringArray gives an empty string for it.
        return names[codes.indexOf (code, true)];
    }
}

RackUpload::RackUpload (juce::File rackFolder, juce::String boardTag, int waitBoundMs)
    : rack (std::move (rackFolder)), tag (std::move (boardTag)), waitBound (waitBoundMs)
{
}

juce::File RackUpload::findBoardFile() const
{
    // The file named by the tag is tried first. Failing that, every board file whose "tag" key
    // matches is a candidate, and the first one found wins.
    const auto named = rack.getChildFile (tag + ".json");

    if (named.existsAsFile())
        return named;

    for (const auto& entry : juce::RangedDirectoryIterator (rack, false, "*.json", juce::File::findFiles))
        if (BoardListing::readBoardFile (entry.getFile())["tag"].toString() == tag)
            return entry.getFile();

    return {};
}

bool RackUpload::waitFor (const std::function<bool()>& condition) const
{
    return UploadSteps::waitFor (waitBound, condition);
}

bool RackUpload::showsLoader (const juce::File& boardFile) const
{
    const auto board = BoardListing::readBoardFile (boardFile);
    // A board is in its loader when its file parses as an object that lists no usable serial port.
    return board.isObject() && ! hasSerialPort (board);
}

int RackUpload::run (const juce::String& typeCode, int firmware)
{
    const auto boardFile = findBoardFile();

    if (boardFile == juce::File())
    {
        UploadSteps::say ("Cannot reboot board '" + tag + "': no such board");
        return 1;
    }

    const auto mode = BoardListing::readBoardFile (boardFile)["upload"].toString();
    UploadSteps::say ("Uploading to board '" + tag + "' (" + typeCode + " firmware " + juce::String (firmware) + ")");

    // These modes fail before any order is written, so the rack is left untouched.
    if (mode == "Cannot reboot board" || mode == "I/O error")
    {
        UploadSteps::say (mode == "I/O error" ? "Upload failed: I/O error" : "Cannot reboot board '" + tag + "'");
        return 1;
    }

    if (mode == "hang")
    {
        // For testing the caller's bound: only a signal ends this.
        for (;;)
            ::pause();
    }

    if (mode == "press button manually")
    {
        UploadSteps::say ("Reboot didn't work, press button manually");

        // The simulator shows the pressed button by dropping the board's serial interface.
        if (! waitFor ([&] { return showsLoader (boardFile); }))
        {
            UploadSteps::say ("Timed out: the board's button was not pressed");
            return 1;
        }
    }

    const auto typeName = typeNameFor (typeCode);
    const auto flashFile = rack.getChildFile (tag + ".flash");
    // Taken before the order is written, so that the wait below can tell a rewrite apart from the
    // file as it was.
    const auto stateBefore = versionOf (boardFile);
    const auto contentBefore = contentOf (boardFile);

    auto* order = new juce::DynamicObject();
    order->setProperty ("type", typeName);
    order->setProperty ("firmware", firmware);

    if (const auto written = WholeFile::replaceText (flashFile, juce::JSON::toString (juce::var (order), true)); written.failed())
    {
        UploadSteps::say ("I/O error: " + written.getErrorMessage());
        return 1;
    }

    UploadSteps::say ("Triggering board reboot");

    const auto cameBack = waitFor ([&]
    {
        // If the order is still there, the simulator has not taken it. If both the version and the
        // content are unchanged, nothing new has been written.
        if (flashFile.exists() || (versionOf (boardFile) == stateBefore && contentOf (boardFile) == contentBefore))
            return false;

        const auto board = BoardListing::readBoardFile (boardFile);
        return hasSerialPort (board)
            && board["module"]["type"].toString() == typeName
            && (int) board["module"]["firmware"] == firmware;
    });

    if (! cameBack)
    {
        // Removes the order so that it is not left for the simulator to act on after this failure
        // has been reported.
        flashFile.deleteFile();
        UploadSteps::say ("I/O error: board '" + tag + "' did not come back within " + juce::String (waitBound) + " ms");
        return 1;
    }

    // This line is printed only once the board is back with the ordered type and firmware.
    UploadSteps::say ("Sending reset command");
    return 0;
}

} // namespace tulo
