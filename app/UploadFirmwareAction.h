#pragma once

#include "app/AppModel.h"
#include "firmware/FirmwareUploadResult.h"
#include "firmware/TyCmd.h"
#include "firmware/UploadLock.h"
#include "rx/Behavior.h"
#include "rx/Subject.h"

#include <optional>

namespace tulo
{

/** The "UploadFirmware" worker: flashes the handed-over file onto the target board and then
    has the message thread publish the result and restore the rack: marks cleared, the module
    reconnected (or, for a boot-loader board after a successful upload, forgotten and removed
    so that the next listing finds it again), the board monitor restarted.

    After an upload that failed, a board left in its boot loader is offered the reset to the
    type its module had before; one that is not on the bus at all is left to the board
    monitor, which finds it anew when it is listed again.
*/
class UploadFirmwareAction : public juce::Thread
{
public:
    UploadFirmwareAction (TyCmd& tyCmd, AppModel& appModel);

    /** Ends an upload in progress (stopUpload). */
    ~UploadFirmwareAction() override;

    /** Message thread, only while the thread is not running. The lock on the board is held
        until the upload has ended and the rack is restored. The module's drum type (or the one
        it awaits a reset to) is kept for a board that the upload leaves in its boot loader.
    */
    void handOver (const juce::File& firmwareFile, HardwareModule& target, std::unique_ptr<UploadLock> lock);

    /** When the program is closing: tells the thread to exit, ends the board tool of an upload
        in progress and waits for the thread. Nothing of the rack is restored after that.
    */
    void stopUpload();

    void run() override;

    /** Results, published on the message thread before the restoring steps. */
    rx::observable<FirmwareUploadResult> getResultObservable() const;

    /** Whether the upload in progress waits for the user to press the button on the module's
        board: true as soon as the board tool asks for it, false again when the upload ends.
        Published on the message thread; a new subscriber gets the current value first.
    */
    rx::observable<bool> getButtonRequestObservable() const;
    bool isWaitingForButton() const { return buttonRequestSubject.get_value(); }

    juce::String getFirmwarePath() const { return firmwarePath; }
    juce::String getBoardTag() const { return boardTag; }

private:
    rx::subjects::subject<FirmwareUploadResult> resultSubject;
    rx::subjects::behavior<bool> buttonRequestSubject { false };
    juce::String firmwarePath;
    juce::String boardTag;
    juce::String boardLocation;
    juce::String formerType;
    HardwareModule* module = nullptr;
    std::unique_ptr<UploadLock> uploadLock;
    TyCmd* tyCmd = nullptr;
    AppModel* appModel = nullptr;
    juce::SharedResourcePointer<LogHolder> logger;

    std::optional<BoardDevice> listBoardAt (const juce::String& location) const;
    void finish (FirmwareUploadResult result, const std::optional<BoardDevice>& board);
    void reconnect (HardwareModule& target, const std::optional<BoardDevice>& board);

    JUCE_DECLARE_NON_COPYABLE (UploadFirmwareAction)
};

} // namespace tulo
