#include "firmware/TyCmd.h"
#include "firmware/DeviceListRunner.h"
#include "firmware/UploadOutput.h"
#include "connection/HomeOwner.h"
#include "connection/LineLogger.h"
#include "connection/WholeFile.h"

#include <BoardToolData.h>

namespace tulo
{

juce::File TyCmd::writeEmbeddedTool()
{
    const auto tool = getDataFolder().getChildFile (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::Windows ? "tycmd.exe" : "tycmd");

   #if JUCE_LINUX
    // Written beside and then moved over the old file, only when written whole: another
    // instance may be running the old one, and must never see half a program. It must run,
    // whatever mode an old copy had. The path is the program's own: a link standing there is
    // replaced, and what it leads to is left alone.
    HomeOwner::createFolder (tool.getParentDirectory());
    WholeFile::removeOldTemporaries (tool);

    juce::String groupNotice;
    const auto written = WholeFile::replace (tool, BoardToolData::tycmd, (size_t) BoardToolData::tycmdSize, 0755, 0755, &groupNotice);
    const juce::SharedResourcePointer<LogHolder> logger;

    if (written.failed())
        logger->logger->logMessage ("TyCmd::Board tool not written: " + written.getErrorMessage());
    else if (groupNotice.isNotEmpty())
        logger->logger->logMessage ("TyCmd::Board tool written without its group: " + groupNotice);
   #endif

    return tool;
}

TyCmd::TyCmd()
    : TyCmd (writeEmbeddedTool())
{
}

TyCmd::TyCmd (const juce::File& tool)
    : juce::TimeSliceThread ("TyCmdThread"),
      executable (tool),
      runner (std::make_unique<DeviceListRunner>())
{
    if (executable != juce::File() && executable.existsAsFile())
    {
        logger->logger->logMessage ("TyCmd::executable found at " + executable.getFullPathName());
        runner->setExecutable (executable.getFullPathName());
    }
    else
    {
        // Listed all the same: each listing then fails with the reason, which the user is told.
        logger->logger->logMessage ("TyCmd::executable not found at " + executable.getFullPathName());
        runner->setExecutable (executable.getFullPathName());
    }
}

TyCmd::~TyCmd()
{
    // Off the thread first: that waits for a listing in progress (bounded), where stopping
    // the thread at once could kill it in the middle of one.
    removeTimeSliceClient (runner.get());
    stopThread (500);
    runner->setDevicesChangedCallback (nullptr);
    runner->setToolProblemCallback (nullptr);
}

void TyCmd::startDeviceMonitor()
{
    if (! isThreadRunning())
        startThread();

    logger->logger->logMessage ("TyCmd::Start device monitor");
    addTimeSliceClient (runner.get(), 0);
}

void TyCmd::stopDeviceMonitor()
{
    logger->logger->logMessage ("TyCmd::Stop device monitor");
    removeTimeSliceClient (runner.get());
    stopThread (100);
}

void TyCmd::forgetDevice (const juce::String& location)
{
    runner->forgetDevice (location);
}

void TyCmd::forgetLine (const juce::String& location)
{
    runner->forgetLine (location);
}

void TyCmd::setDevicesChangedCallback (DevicesChangedCallback callback)
{
    runner->setDevicesChangedCallback (std::move (callback));
}

void TyCmd::setToolProblemCallback (ToolProblemCallback callback)
{
    runner->setToolProblemCallback (std::move (callback));
}

void TyCmd::setListingTimeout (int milliseconds)
{
    runner->setListingTimeout (milliseconds);
}

void TyCmd::endUpload()
{
    closing = true;
    uploadProcess.terminate();
}

juce::String TyCmd::lastWordsOf (const juce::String& output, int maxCharacters)
{
    // Whole escapes only, from the end back.
    const auto text = output.trimEnd();
    juce::StringArray pieces;
    int length = 0, start = text.length();

    for (; start > 0; --start)
    {
        const auto piece = LineLogger::escape (juce::String::charToString (text[start - 1]));

        if (length + piece.length() > maxCharacters)
            break;

        pieces.insert (0, piece);
        length += piece.length();
    }

    return (start > 0 ? "..." : "") + pieces.joinIntoString ({});
}

juce::String TyCmd::getLastUploadProblem() const
{
    const juce::ScopedLock sl (uploadProblemLock);
    return lastUploadProblem;
}

juce::String TyCmd::getLastUploadRefusal() const
{
    const juce::ScopedLock sl (uploadProblemLock);
    return lastUploadRefusal;
}

juce::String TyCmd::findRefusal (const juce::String& output)
{
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("Cannot reboot board '") && line.fromFirstOccurrenceOf ("': ", false, false).isNotEmpty())
            return LineLogger::escape (line.fromFirstOccurrenceOf ("': ", false, false).trim().substring (0, 300));

    return {};
}

FirmwareUploadResult TyCmd::upload (const juce::File& firmwareFile, const juce::String& tag, const ButtonRequestCallback& onButtonRequest)
{
    const auto path = firmwareFile.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    logger->logger->logMessage ("TyCmd::Upload to: " + tag + " from : " + path);

    juce::String problem, refusal;
    const auto result = runUpload (tag, path, onButtonRequest, problem, refusal);
    const auto failed = result != FirmwareUploadResult::success;

    const juce::ScopedLock sl (uploadProblemLock);
    lastUploadProblem = failed ? problem : juce::String();
    lastUploadRefusal = failed ? refusal : juce::String();
    return result;
}

FirmwareUploadResult TyCmd::runUpload (const juce::String& tag, const juce::String& path, const ButtonRequestCallback& onButtonRequest,
                                       juce::String& problem, juce::String& refusal)
{
    if (closing)
    {
        logger->logger->logMessage ("TyCmd::Upload not started: the program is closing.");
        problem = "The upload was not started because the program is closing.";
        return FirmwareUploadResult::uploadFailed;
    }

    if (! uploadProcess.start ({ executable.getFullPathName(), "upload", "-B", tag, path }))
    {
        logger->logger->logMessage ("TyCmd::Couldn't start the board tool " + executable.getFullPathName() + ": " + uploadProcess.getStartError());
        problem = "The board tool " + executable.getFullPathName() + " could not be started: " + uploadProcess.getStartError() + ".";
        return FirmwareUploadResult::uploadFailed;
    }

    // Read while the tool runs: a request for the button must reach the user while the tool
    // still waits for it.
    UploadOutput output;
    const auto timeout = uploadTimeout.load();
    const auto finishedOutput = uploadProcess.readOutput (timeout, [&] (const char* data, size_t size)
    {
        if (output.append (data, size))
        {
            logger->logger->logMessage ("TyCmd::The board tool asks for the button on the board");

            if (onButtonRequest)
                onButtonRequest();
        }
    });

    const auto text = output.getText();
    logger->logger->logMessage ("TyCmd::Uploaded:" + text);

    // Shown to the user as the log holds them: a board's tag or a loader's words cannot pass
    // for lines of the tool's own.
    const auto said = lastWordsOf (text);
    problem = said.isNotEmpty() ? "The board tool said: " + said : juce::String ("The board tool printed nothing.");
    refusal = findRefusal (text);

    // Ended because the program is closing: its output may have closed with it, or not yet.
    if (closing)
    {
        uploadProcess.kill();
        logger->logger->logMessage ("TyCmd::Upload ended: the tool was ended because the program is closing.");
        problem << "\nIt was stopped because the program is closing.";
        return output.classify (false);
    }

    if (! finishedOutput)
    {
        uploadProcess.kill();
        logger->logger->logMessage ("TyCmd::Upload did not end within " + juce::String (timeout) + " ms; the tool was ended.");
        problem << "\nIt did not end within " << timeout / 1000 << " s and was stopped.";
        return output.classify (false);
    }

    // The output is complete; a tool that lingers after closing it is not waited for long,
    // and one that had to be ended has not told how its work went.
    if (! uploadProcess.waitForProcessToFinish (1000))
        uploadProcess.kill();

    const auto failure = uploadProcess.getExitFailure();

    if (failure.isNotEmpty())
    {
        logger->logger->logMessage ("TyCmd::Upload failed: the board tool " + failure);
        problem << "\nIt " << failure << ".";
    }

    return output.classify (failure.isEmpty());
}

} // namespace tulo
