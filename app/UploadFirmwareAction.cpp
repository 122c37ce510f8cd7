#include "app/UploadFirmwareAction.h"
#include "app/MessageThreadStep.h"
#include "firmware/DeviceListRunner.h"

namespace tulo
{

UploadFirmwareAction::UploadFirmwareAction (TyCmd& tyCmdToUse, AppModel& appModelToUse)
    : juce::Thread ("UploadFirmware"),
      tyCmd (&tyCmdToUse),
      appModel (&appModelToUse)
{
}

UploadFirmwareAction::~UploadFirmwareAction()
{
    stopUpload();
}

void UploadFirmwareAction::stopUpload()
{
    signalThreadShouldExit();

    if (isThreadRunning())
        logger->logger->logMessage ("UploadFirmwareAction::Closing during an upload: the board tool is ended");

    // The program must not wait for a stuck board tool. Again until the thread has ended, in
    // case the tool was still being started the first time.
    do
        tyCmd->endUpload();
    while (! waitForThreadToExit (50));
}

void UploadFirmwareAction::handOver (const juce::File& firmwareFile, HardwareModule& target, std::unique_ptr<UploadLock> lock)
{
    jassert (! isThreadRunning());
    firmwarePath = firmwareFile.getFullPathName();
    boardTag = target.getDevice().tag;
    boardLocation = target.getDevice().location;
    formerType = target.getStandingType();
    module = &target;
    uploadLock = std::move (lock);
}

rx::observable<FirmwareUploadResult> UploadFirmwareAction::getResultObservable() const
{
    return resultSubject.get_observable();
}

rx::observable<bool> UploadFirmwareAction::getButtonRequestObservable() const
{
    return buttonRequestSubject.get_observable();
}

void UploadFirmwareAction::run()
{
    const auto result = tyCmd->upload (juce::File (firmwarePath), boardTag, [this]
    {
        // Told at once, on the message thread, while the tool goes on waiting for the button.
        try
        {
            MessageThreadStep::run (*this, [this] { buttonRequestSubject.get_subscriber().on_next (true); });
        }
        catch (const std::exception& e)
        {
            logger->logger->logMessage ("UploadFirmwareAction::Asking for the button failed: " + juce::String (e.what()));
        }
    });

    if (threadShouldExit())
        return;

    // A flashed board comes back as a new USB device, and its serial port may have moved:
    // reconnect through the port it shows now.
    auto board = listBoardAt (boardLocation);

    try
    {
        // The module list, the state trees and the monitor belong to the message thread.
        MessageThreadStep::run (*this, [this, result, board] { finish (result, board); });
    }
    catch (const std::exception& e)
    {
        logger->logger->logMessage ("UploadFirmwareAction::Restoring after the upload failed: " + juce::String (e.what()));
    }
}

std::optional<BoardDevice> UploadFirmwareAction::listBoardAt (const juce::String& location) const
{
    TyCmd::DeviceListRunner listing;
    listing.setExecutable (tyCmd->getExecutable().getFullPathName());

    for (const auto& board : listing.listDevices().devices)
        if (board.location.equalsIgnoreCase (location))
            return board;

    return std::nullopt;
}

void UploadFirmwareAction::finish (FirmwareUploadResult result, const std::optional<BoardDevice>& board)
{
    if (isWaitingForButton())
        buttonRequestSubject.get_subscriber().on_next (false);

    resultSubject.get_subscriber().on_next (result);
    appModel->setChangingFirmware (false);

    // Nothing changes the list during an upload, but a stale pointer must never be used.
    auto* target = appModel->contains (module) ? module : nullptr;
    module = nullptr;

    if (result == FirmwareUploadResult::success)
    {
        if (target != nullptr && target->getDevice().hasInterface ("HalfKay"))
        {
            // The board leaves its loader as a new "Serial" board: let the next listing find it.
            tyCmd->forgetDevice (target->getDevice().location);
            appModel->removeDevice (target->getDevice());
        }
        else if (target != nullptr)
        {
            reconnect (*target, board);
        }
    }
    else
    {
        logger->logger->logMessage ("UploadFirmwareAction::Upload failed (" + juce::String ((int) result)
                                    + "), reconnecting the module and restarting the board monitor");

        if (target != nullptr && ! board.has_value())
        {
            // Off the bus for now (between its boot loader and its firmware, or unplugged):
            // nothing to reconnect to. The board monitor finds it anew as whatever it is then.
            tyCmd->forgetDevice (target->getDevice().location);
            appModel->removeDevice (target->getDevice());
        }
        else if (target != nullptr)
        {
            reconnect (*target, board);

            // Left in its boot loader, as a real board mostly is when its loader fails: it is
            // offered the reset to what it was, and stays listed as that.
            if (target->isInLoaderMode())
                appModel->recognise (*target, formerType);
        }
    }

    tyCmd->startDeviceMonitor();
    uploadLock.reset();
}

void UploadFirmwareAction::reconnect (HardwareModule& target, const std::optional<BoardDevice>& board)
{
    if (board.has_value() && (board->hasInterface ("Serial") || board->hasInterface ("HalfKay")))
        target.device = *board;

    target.connect();
}

} // namespace tulo
