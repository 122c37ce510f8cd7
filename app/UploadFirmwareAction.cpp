#include "app/UploadFirmwareAction.h"
#include "app/MessageThreadStep.h"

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
    stopThread (-1);
}

void UploadFirmwareAction::handOver (const juce::File& firmwareFile, HardwareModule& target)
{
    jassert (! isThreadRunning());
    firmwarePath = firmwareFile.getFullPathName();
    boardTag = target.getDevice().tag;
    module = &target;
}

rx::observable<FirmwareUploadResult> UploadFirmwareAction::getResultObservable() const
{
    return resultSubject.get_observable();
}

void UploadFirmwareAction::run()
{
    const auto result = tyCmd->upload (juce::File (firmwarePath), boardTag);

    // The module list, the state trees and the monitor belong to the message thread.
    MessageThreadStep::run (*this, [this, result] { finish (result); });
}

void UploadFirmwareAction::finish (FirmwareUploadResult result)
{
    resultSubject.get_subscriber().on_next (result);

    juce::File (firmwarePath).deleteFile();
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
            target->connect();
        }
    }
    else
    {
        logger->logger->logMessage ("UploadFirmwareAction::Upload failed (" + juce::String ((int) result)
                                    + "), reconnecting the module and restarting the board monitor");

        // A boot-loader board goes back to loader mode and so stays listed.
        if (target != nullptr)
            target->connect();
    }

    tyCmd->startDeviceMonitor();
}

} // namespace tulo
