#include "SysfsUpload.h"
#include "BoardListing.h"
#include "UploadSteps.h"

#include "connection/PortOpenFailure.h"
#include "connection/SystemError.h"
#include "connection/TextDecoder.h"
#include "connection/TiedChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tulo
{

namespace
{
    constexpr const char* loaderName = "teensy_loader_cli";

    // teensy_loader_cli's names for the two boards the modules are built on.
    juce::String mcuFor (const juce::String& model)
    {
        if (model.equalsIgnoreCase ("Teensy 3.2")) return "TEENSY32";
        if (model.equalsIgnoreCase ("Teensy 3.1")) return "TEENSY31";
        return {};
    }

    // A file without a name in the temporary folder, for the loader's output: it goes with its
    // last descriptor, however this tool and the loader end.
    int openUnnamedFile()
    {
        const char* folder = std::getenv ("TMPDIR");

        if (folder == nullptr || *folder == 0)
            folder = "/tmp";

        const auto unnamed = ::open (folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

        if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
            return unnamed;

        // A file system (or kernel) without unnamed files: a named one, unlinked at once.
        std::string path = std::string (folder) + "/tycmd-loader-XXXXXX";
        const auto named = ::mkostemp (path.data(), O_CLOEXEC);

        if (named >= 0)
            ::unlink (path.c_str());

        return named;
    }

    // The loader's output is not ours: only its last part (it prints a dot per block written),
    // decoded with a check. Read at given offsets, as the loader moved the file's position.
    juce::String readOutputTail (int handle)
    {
        constexpr off_t keep = 4096;
        struct stat info {};
        const auto start = ::fstat (handle, &info) == 0 ? std::max ((off_t) 0, info.st_size - keep) : (off_t) 0;

        char bytes[keep];
        size_t got = 0;

        while (got < sizeof (bytes))
        {
            const auto count = ::pread (handle, bytes + got, sizeof (bytes) - got, start + (off_t) got);

            if (count > 0)
                got += (size_t) count;
            else if (count == 0 || errno != EINTR)
                break;
        }

        return tulo::TextDecoder::decode (bytes, got);
    }
}

SysfsUpload::SysfsUpload (Places placesToUse, juce::String boardTag, int waitBoundMs, int loaderBoundMs)
    : places (std::move (placesToUse)), tag (std::move (boardTag)), waitBound (waitBoundMs), loaderBound (loaderBoundMs)
{
}

juce::File SysfsUpload::findLoader()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", ""))
    {
        if (folder.isEmpty() || ! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile (loaderName);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool SysfsUpload::requestBootLoader (const juce::String& ttyPath, int& errorNumber)
{
    errorNumber = 0;
    const int fd = ::open (ttyPath.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        errorNumber = errno;
        return false;
    }

    termios line {};
    bool requested = ::tcgetattr (fd, &line) == 0;

    // The USB serial driver passes a rate on to the board only when it changes: 134 baud left
    // over from an earlier try would not reach it again, so another rate goes first.
    for (const auto speed : { B9600, B134 })
    {
        if (! requested)
            break;

        requested = ::cfsetispeed (&line, speed) == 0 && ::cfsetospeed (&line, speed) == 0
                 && ::tcsetattr (fd, TCSANOW, &line) == 0;
    }

    if (! requested)
        errorNumber = errno;

    // The board may already be gone from the bus: closing can fail, which says nothing.
    ::close (fd);
    return requested;
}

juce::Array<juce::var> SysfsUpload::listBoards() const
{
    return BoardListing::fromSysfs (places.sysfs, places.devices);
}

juce::var SysfsUpload::boardAt (const juce::String& location) const
{
    for (const auto& board : listBoards())
        if (board["location"].toString() == location)
            return board;

    return {};
}

bool SysfsUpload::inBootLoader (const juce::String& location) const
{
    juce::String path;
    return BoardListing::findInterface (boardAt (location), "HalfKay", path);
}

bool SysfsUpload::backOnSerialPort (const juce::String& location) const
{
    juce::String path;

    if (! BoardListing::findInterface (boardAt (location), "Serial", path) || path.isEmpty())
        return false;

    // Listed is not yet usable: udev gives the user the new tty a moment later, and the
    // program opens it as soon as this tool has ended.
    const int fd = ::open (path.toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    ::close (fd);
    return true;
}

int SysfsUpload::refuse (const juce::String& reason) const
{
    UploadSteps::say ("Cannot reboot board '" + tag + "': " + reason);
    return 1;
}

int SysfsUpload::run (const juce::File& image)
{
    juce::var board;
    juce::String otherLoader;

    for (const auto& listed : listBoards())
    {
        juce::String path;

        if (listed["tag"].toString() == tag)
            board = listed;
        else if (BoardListing::findInterface (listed, "HalfKay", path))
            otherLoader = listed["location"].toString();
    }

    if (! board.isObject())
        return refuse ("no such board");

    const auto location = board["location"].toString();
    const auto mcu = mcuFor (board["model"].toString());

    if (mcu.isEmpty())
        return refuse ("a " + board["model"].toString() + " board is not a module (Teensy 3.1 or 3.2)");

    const auto loader = findLoader();

    if (loader == juce::File())
        return refuse (juce::String (loaderName) + " is not installed; install the Debian package teensy-loader-cli");

    if (otherLoader.isNotEmpty())
        return refuse ("the board at " + otherLoader + " is already in its boot loader, and " + loaderName
                       + " would flash whichever it finds first; unplug that board or flash it first");

    juce::String ttyPath;
    const auto needsReboot = ! BoardListing::findInterface (board, "HalfKay", ttyPath);

    if (needsReboot && (! BoardListing::findInterface (board, "Serial", ttyPath) || ttyPath.isEmpty()))
        return refuse ("it shows no serial port to reboot it through");

    UploadSteps::say ("Uploading to board '" + tag + "' (" + mcu + ")");

    if (needsReboot)
    {
        UploadSteps::say ("Triggering board reboot");
        int errorNumber = 0;

        if (! requestBootLoader (ttyPath, errorNumber))
            return refuse (PortOpenFailure::describe (ttyPath, errorNumber));

        const auto inLoader = [&] { return inBootLoader (location); };

        if (! UploadSteps::waitFor (waitBound, inLoader))
        {
            UploadSteps::say ("Reboot didn't work, press button manually");

            if (! UploadSteps::waitFor (waitBound, inLoader))
            {
                UploadSteps::say ("Timed out: the board's button was not pressed within " + juce::String (waitBound) + " ms");
                return 1;
            }
        }
    }

    if (const auto status = runLoader (loader, mcu, image); status != 0)
        return status;

    if (! UploadSteps::waitFor (waitBound, [&] { return backOnSerialPort (location); }))
    {
        UploadSteps::say ("I/O error: board '" + tag + "' did not come back on its serial port within " + juce::String (waitBound) + " ms");
        return 1;
    }

    UploadSteps::say ("Sending reset command");
    return 0;
}

int SysfsUpload::runLoader (const juce::File& loader, const juce::String& mcu, const juce::File& image) const
{
    const juce::StringArray arguments { loader.getFullPathName(), "--mcu=" + mcu, "-w", "-v", image.getFullPathName() };
    UploadSteps::say (arguments.joinIntoString (" "));

    // Its output goes to a file, not a pipe, so that nothing it leaves behind can hold a read
    // open. It dies with this tool, however this tool ends (a kill of this tool's group does
    // not reach it): one left waiting with -w would flash the next board that enters its boot
    // loader.
    const auto output = openUnnamedFile();

    if (output < 0)
    {
        const auto error = errno;
        UploadSteps::say ("I/O error: no file for the output of " + juce::String (loaderName) + " (" + SystemError::describe (error) + ")");
        return 1;
    }

    const auto started = TiedChildProcess::start (arguments, { -1, output, output });

    if (started.pid == 0)
    {
        ::close (output);
        UploadSteps::say ("I/O error: " + juce::String (loaderName) + " does not start (error " + juce::String (started.error) + ")");
        return 1;
    }

    const auto pid = started.pid;
    int status = 0;
    const auto ended = UploadSteps::waitFor (loaderBound, [&] { return ::waitpid (pid, &status, WNOHANG) == pid; });

    if (! ended)
    {
        ::kill (-pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }

    const auto text = readOutputTail (output).trimEnd();
    ::close (output);

    if (text.isNotEmpty())
        UploadSteps::say (text);

    if (! ended)
    {
        UploadSteps::say ("I/O error: " + juce::String (loaderName) + " did not finish within " + juce::String (loaderBound) + " ms");
        return 1;
    }

    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
    {
        UploadSteps::say ("I/O error: " + juce::String (loaderName) + " failed ("
                          + (WIFEXITED (status) ? "exit status " + juce::String (WEXITSTATUS (status)) : juce::String ("ended by a signal")) + ")");
        return 1;
    }

    return 0;
}

} // namespace tulo
