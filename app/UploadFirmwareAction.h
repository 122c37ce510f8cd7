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
    has the message thread restore the rack: marks cleared, the module reconnected (or, for a
    boot-loader board after a successful upload, forgotten and removed so that the next listing
    finds it again), the board monitor restarted.

    After an upload that failed, a board left in its boot loader is offered the reset to the
    type its module had before, and so is the board when it comes up in its boot loader later
    in the run; one that is not on the bus at all is left to the board monitor, which finds it
    anew when it is listed again.
*/
class UploadFirmwareAction : public juce::Thread
{
public:
    /** After the upload, how long the boards are listed again until a listing finishes: as
        long as the board tool waits for a board to show.
    */
    static constexpr int boardWaitMs = 10000;

    /** stackSize: for the thread's stack; 0 for the system's own size. */
    UploadFirmwareAction (TyCmd& tyCmd, AppModel& appModel, size_t stackSize = 0);

    /** Ends an upload in progress (stopUpload). */
    ~UploadFirmwareAction() override;

    /** Message thread, only while the thread is not running. The lock on the board is held
        until the upload has ended and the rack is restored. The module's drum type (or the one
        it awaits a reset to) is kept for a board that the upload leaves in its boot loader.
    */
    void handOver (const juce::File& firmwareFile, HardwareModule& target, std::unique_ptr<UploadLock> lock);

    /** Message thread, after handOver: starts the thread. A thread that cannot be started ends
        the upload at once as one that failed, with the rack restored: false.
    */
    bool start();

    /** When the program is closing: tells the thread to exit, ends the board tool of an upload
        in progress and waits for the thread. Nothing of the rack is restored after that.
    */
    void stopUpload();

    void run() override;

    /** Results, published on the message thread: a success before the restoring steps, a
        failure after them, so that what the user is told can say what the module's card offers.
    */
    rx::observable<FirmwareUploadResult> getResultObservable() const;

    /** How the last upload that did not succeed went, for the user. */
    struct Failure
    {
        juce::String problem;    ///< the board tool's words as the log holds them, or why it did not run
        juce::String refusal;    ///< why nothing was sent to the board (the tool refused it, say); empty when none
        juce::String resetType;  ///< the type whose reset the module's card now offers; empty when none
    };

    /** Set before a failed result is published; message thread. */
    const Failure& getLastFailure() const { return lastFailure; }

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
    BoardDevice board;           // as handed over: where and what the board was before the upload
    juce::String formerType;
    Failure lastFailure;
    HardwareModule* module = nullptr;
    std::unique_ptr<UploadLock> uploadLock;
    TyCmd* tyCmd = nullptr;
    AppModel* appModel = nullptr;
    juce::SharedResourcePointer<LogHolder> logger;

    /** The board at the location as the first listing that finishes shows it (a listing that
        fails says nothing of the board), trying for up to boardWaitMs; none when it is not listed.
    */
    std::optional<BoardDevice> listBoardAt (const juce::String& location);
    void finish (FirmwareUploadResult result, const std::optional<BoardDevice>& listed, const Failure& failure);
    void reconnect (HardwareModule& target, const std::optional<BoardDevice>& listed);


    JUCE_DECLARE_NON_COPYABLE (UploadFirmwareAction)
};

} // namespace tulo
