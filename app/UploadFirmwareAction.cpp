#include "app/UploadFirmwareAction.h"
#include "app/MessageThreadStep.h"
#include "firmware/DeviceListRunner.h"

namespace tulo
{

UploadFirmwareAction::UploadFirmwareAction (TyCmd& tyCmdToUse, AppModel& appModelToUse, size_t stackSize)
    : juce::Thread ("UploadFirmware", stackSize),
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
    notify();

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
    board = target.getDevice();
    formerType = target.getStandingType();
    module = &target;
    uploadLock = std::move (lock);
}

bool UploadFirmwareAction::start()
{
    if (startThread (juce::Thread::Priority::normal))
        return true;

    // Nothing was sent to the board: it is as it was, and so is the rest of the rack.
    logger->logger->logMessage ("UploadFirmwareAction::The upload thread did not start");
    finish (FirmwareUploadResult::uploadFailed, board,
            { {}, "the system gave the program no thread for the upload. Close some programs, then upload again.", {} });
    return false;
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

    const Failure failure { tyCmd->getLastUploadProblem(), tyCmd->getLastUploadRefusal(), {} };

    // A flashed board comes back as a new USB device, and its serial port may have moved:
    // reconnect through the port it shows now.
    const auto listed = listBoardAt (board.location);

    if (threadShouldExit())
        return;

    try
    {
        // The module list, the state trees and the monitor belong to the message thread.
        MessageThreadStep::run (*this, [this, result, listed, failure] { finish (result, listed, failure); });
    }
    catch (const std::exception& e)
    {
        logger->logger->logMessage ("UploadFirmwareAction::Restoring after the upload failed: " + juce::String (e.what()));
    }
}

std::optional<BoardDevice> UploadFirmwareAction::listBoardAt (const juce::String& location)
{
    TyCmd::DeviceListRunner listing;
    listing.setExecutable (tyCmd->getExecutable().getFullPathName());
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) boardWaitMs;

    for (;;)
    {
        const auto result = listing.listDevices();

        if (result.finished)
        {
            for (const auto& listedBoard : result.devices)
                if (listedBoard.location.equalsIgnoreCase (location))
                    return listedBoard;

            return std::nullopt;
        }

        if (juce::Time::getMillisecondCounter() >= deadline || wait (TyCmd::DeviceListRunner::listingIntervalMs) || threadShouldExit())
            return std::nullopt;
    }
}

void UploadFirmwareAction::finish (FirmwareUploadResult result, const std::optional<BoardDevice>& listed, const Failure& failure)
{
    if (isWaitingForButton())
        buttonRequestSubject.get_subscriber().on_next (false);

    // Nothing changes the list during an upload, but a stale pointer must never be used.
    auto* target = appModel->contains (module) ? module : nullptr;
    module = nullptr;

    if (result == FirmwareUploadResult::success)
    {
        resultSubject.get_subscriber().on_next (result);
        appModel->setChangingFirmware (false);
        appModel->forgetFailedUpload (board);

        if (target != nullptr && target->getDevice().hasInterface ("HalfKay"))
        {
            // The board leaves its loader as a new "Serial" board: let the next listing find it.
            tyCmd->forgetDevice (target->getDevice().location);
            appModel->removeDevice (target->getDevice());
        }
        else if (target != nullptr)
        {
            reconnect (*target, listed);
        }
    }
    else
    {
        appModel->setChangingFirmware (false);
        logger->logger->logMessage ("UploadFirmwareAction::Upload failed (" + juce::String ((int) result)
                                    + "), reconnecting the module and restarting the board monitor");

        // Whenever the board shows its boot loader in this run, it is offered its reset.
        appModel->rememberFailedUpload (board, formerType);

        if (target != nullptr && ! listed.has_value())
        {
            // Off the bus for now (between its boot loader and its firmware, or unplugged):
            // nothing to reconnect to. The board monitor finds it anew as whatever it is then.
            tyCmd->forgetDevice (target->getDevice().location);
            appModel->removeDevice (target->getDevice());
            target = nullptr;
        }
        else if (target != nullptr)
        {
            reconnect (*target, listed);

            // Left in its boot loader, as a real board mostly is when its loader fails: it is
            // offered the reset to what it was, and stays listed as that.
            if (target->isInLoaderMode())
                appModel->recognise (*target);
        }

        lastFailure = failure;
        lastFailure.resetType = target != nullptr && target->awaitsReset() ? target->getKnownType() : juce::String();
        resultSubject.get_subscriber().on_next (result);
    }

    tyCmd->startDeviceMonitor();
    uploadLock.reset();
}

void UploadFirmwareAction::reconnect (HardwareModule& target, const std::optional<BoardDevice>& listed)
{
    if (listed.has_value() && (listed->hasInterface ("Serial") || listed->hasInterface ("HalfKay")))
        target.device = *listed;

    target.connect();
}

} // namespace tulo
