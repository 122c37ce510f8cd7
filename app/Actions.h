#pragma once

#include "app/AppModel.h"
#include "app/BackgroundRequestPOST.h"
#include "app/LongRunningAction.h"
#include "app/UploadFirmwareAction.h"
#include "app/ViewId.h"
#include "firmware/FirmwareLibrary.h"
#include "firmware/FirmwareSpec.h"
#include "firmware/TyCmd.h"
#include "firmware/UploadLock.h"
#include "presets/BankLoader.h"
#include "rx/Subject.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tulo
{

/** The controller: owns the model, the board tool, the firmware library, the bank loader and
    the worker threads; turns board changes into modules, runs uploads and bank loads, holds
    the current view and sends the VCV request. Message thread.
*/
class Actions
{
public:
    /** Tells the user something went wrong (title, text); by default an asynchronous
        message box. Tests replace it.
    */
    using UserMessage = std::function<void (const juce::String& title, const juce::String& text)>;

    Actions();
    ~Actions();

    /** Data folders, VCV check, known devices, firmware versions, monitor callback, the
        no-modules view, then the board monitor.
    */
    void startup();

    void setView (ViewId view);
    rx::observable<ViewId> getViewObservable() const;
    ViewId getCurrentView() const { return currentView; }

    void devicesChanged (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed);

    /** Flashes the chosen type and version. */
    void uploadFirmware (HardwareModule& module, const FirmwareSpec& spec);

    /** Flashes the newest version of the module's type, or of its remembered type for a
        recognised module that timed out or sits in its boot loader.
    */
    void upgradeFirmware (HardwareModule& module);

    /** Lets the user choose a preset folder, then loads it into the module. */
    void loadBank (HardwareModule& module);

    /** Loads the bank from a folder without asking (the chooser's second half). */
    void loadBankFrom (HardwareModule& module, const juce::File& folder);

    /** Posts the VCV request with the e-mail address and the known boards. */
    void requestVcvModules (const juce::String& email);

    void checkVcvPlugin();

    /** The same check as at a given moment. */
    void checkVcvPlugin (juce::Time now);

    /** The endpoint address and access key (build settings, overridable by the environment
        variables TULO_VCV_ENDPOINT and TULO_VCV_KEY).
    */
    static juce::String getVcvEndpoint();
    static juce::String getVcvKey();

    /** Whether the endpoint took the VCV request: a 2xx status and a reply that holds "ok",
        in any letter case, as a word of its own (not inside "token" or "broken").
    */
    static bool isVcvRequestAccepted (int statusCode, const juce::String& reply);

    /** The endpoint's reply as the log gives it: its status and the start of its text on one line. */
    static juce::String describeVcvReply (int statusCode, const juce::String& reply);

    /** What the user is told about an upload that did not succeed. */
    static juce::String describeUploadFailure (FirmwareUploadResult result, const UploadFirmwareAction::Failure& failure);

    /** The "devices" field of the VCV request. */
    juce::String getVcvDevicesField() const;

    static constexpr const char* version = "0.0.7";

    UserMessage userMessage;

    ViewId currentView = ViewId::noModules;
    AppModel appModel;
    juce::String lastPresetFolder;
    BackgroundRequestPOST vcvPostRequest;

private:
    rx::subjects::subject<ViewId> viewSubject;

public:
    TyCmd tyCmd;
    UploadFirmwareAction uploadFirmwareAction;
    LongRunningAction loadBankAction;
    FirmwareLibrary firmwareLibrary;
    BankLoader bankLoader;

private:
    juce::SharedResourcePointer<LogHolder> logger;
    std::unique_ptr<juce::FileChooser> chooser;

    // Copied into posted calls and callbacks, so they reach this object only while it lives.
    juce::WeakReference<Actions> selfReference;

    void log (const juce::String& text);
    void tellUser (const juce::String& title, const juce::String& text);
    void createDataDirectory();
    void onModulesChanged (const ModuleListEvent& event);

    /** Shows the modules view or the no-modules view as the module list stands now. */
    void followModuleList();
    void onUploadResult (FirmwareUploadResult result);
    void firmwareNotAvailable (const juce::String& reason);
    void startUpgrade (HardwareModule& module, const juce::File& firmware);
    void loadBankJob (HardwareModule& module, const juce::String& moduleName, LongRunningAction& action);
    void finishBankLoad();
    void failBankLoad (const juce::String& reason);
    void handleVcvReply();

    JUCE_DECLARE_WEAK_REFERENCEABLE (Actions)
    JUCE_DECLARE_NON_COPYABLE (Actions)
};

} // namespace tulo
