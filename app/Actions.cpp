/*
 * Runs the app's actions on the message thread. It turns board monitor reports into modules in the
 * model and keeps the view in step with the module list. It flashes firmware through a worker
 * thread guarded by an upload lock, loads preset banks on a long-running action thread, and posts
 * the VCV request. Callbacks from the board tool, the file chooser, the bank observable and posted
 * calls hold a weak reference to this object, so they do nothing once it is destroyed. Uploads and
 * bank loads both stop the board monitor and mark the model busy; a bank load restarts the monitor
 * and clears its mark in finishBankLoad.
 */
#include "app/Actions.h"
#include "app/MessageThreadStep.h"

#include <juce_gui_basics/juce_gui_basics.h>

#ifndef TULO_VCV_ENDPOINT
 // Build-time default for the endpoint, used only when the environment variable of the same name
 // is empty or unset.
 #define TULO_VCV_ENDPOINT ""
#endif

#ifndef TULO_VCV_KEY
 // Build-time default for the key, with the same rule as the endpoint.
 #define TULO_VCV_KEY ""
#endif

namespace tulo
{

namespace
{
// Rethrowing a null exception_ptr is undefined, hence the check. A std::exception gives its what()
// text; anything else, or a null pointer, falls through to "unknown error".
juce::String describe (std::exception_ptr error)
{
    try
    {
        if (error != nullptr)
            std::rethrow_exception (error);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    catch (...)
    {
    }

    return "unknown error";
}

/** The module as the user can find it: its drum type, serial number and port. */
juce::String describeModule (const HardwareModule& module)
{
    juce::String text ("the ");
    // For type T, serial S and port P this gives "the T module with serial S on P". Each empty
    // part is left out, so a board with nothing known gives "the module".
    text << (module.getType().isNotEmpty() ? module.getType() + " " : juce::String()) << "module";

    if (module.getDevice().serial.isNotEmpty())
        text << " with serial " << module.getDevice().serial;

    if (module.getDevice().getSerialPath().isNotEmpty())
        text << " on " << module.getDevice().getSerialPath();

    return text;
}

/** What the user reads when a bank stops part way: the slot (numbered 0 to 15, as the module
    and the log number them) with its preset file, what was written before it, and what to do.
*/
juce::String describeBankStop (const juce::String& moduleName, std::exception_ptr error)
{
    try
    {
        // Rethrown only to branch on the exception's type. A BankLoader::Stopped gets the
        // slot-by-slot text below; any other type reaches the generic sentence at the end.
        std::rethrow_exception (error);
    }
    catch (const BankLoader::Stopped& stopped)
    {
        const auto file = juce::File (stopped.path).getFileName();
        // Example: slot 3 with the path /p/snare.tlo gives "3 (snare.tlo)"; an empty path gives
        // just "3".
        const auto slot = juce::String (stopped.slot) + (file.isNotEmpty() ? " (" + file + ")" : juce::String());

        // The slots before the one it stopped at, each answered by the module.
        const auto slotsBefore = [&stopped] (const juce::String& none, const juce::String& done)
        {
            // Example: a stop at slot 0 gives the none text, at slot 1 "Slot 0 was written.", and
            // at slot 5 "Slots 0 to 4 were written.".
            return stopped.slot == 0 ? none
                 : stopped.slot == 1 ? "Slot 0 was " + done + "."
                                     : "Slots 0 to " + juce::String (stopped.slot - 1) + " were " + done + ".";
        };

        const auto stored = slotsBefore ("Nothing was written.", "written");
        using Cause = BankLoader::Stopped::Cause;

        // A cause outside these three cases leaves the switch and ends at the generic sentence
        // after the catch.
        switch (stopped.cause)
        {
            case Cause::presetNotSent:
                return "Slot " + slot + " of " + moduleName + " was not written: its preset could not be sent ("
                     + stopped.what() + "). " + stored + "\nMend that preset file or take it out of the folder, then load the bank again.";

            case Cause::noReply:
                // Its preset and its "save" went out: the slot may hold it, or not.
                return "Slot " + slot + " was not confirmed by " + moduleName + ": its preset was sent, but the module did not "
                       "answer that it stored it. " + slotsBefore ("No slot was confirmed.", "confirmed")
                     + "\nCheck the module's USB cable, wait until it shows as connected, then load the bank again.";

            case Cause::moduleGone:
                return "Slot " + slot + " was not written: " + moduleName + " went away (its line closed). "
                     + stored + "\nPlug it in again, wait until it shows as connected, then load the bank again.";
        }
    }
    catch (...)
    {
    }

    // Reached for any exception that is not a Stopped, or for a Stopped whose cause is not listed
    // above; describe supplies its what() text.
    return "The bank for " + moduleName + " stopped (" + describe (error) + ").";
}

// The environment variable wins whenever it is non-empty; otherwise the value built into the
// program is used.
juce::String settingOrEnvironment (const char* variable, const char* built)
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (variable, {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (built);
}
}

// The firmware action takes the board tool and the model, so tyCmd and appModel must be declared
// before it, as they are in Actions.h. The bank loader works under the Data child of the data
// folder.
Actions::Actions()
    : vcvPostRequest(),
      uploadFirmwareAction (tyCmd, appModel),
      bankLoader (getDataFolder().getChildFile ("Data"))
{
    // Set before anything else so that every callback made from here on can copy a live weak
    // reference.
    selfReference = this;

    // When a module's line closes, the board tool forgets the line at that board's location.
    appModel.onLineLost = [this] (const BoardDevice& board) { tyCmd.forgetLine (board.location); };

    // These subscriptions capture this directly; the observables belong to members that are
    // destroyed with this object.
    appModel.getModulesObservable().subscribe ([this] (const ModuleListEvent& event) { onModulesChanged (event); });
    uploadFirmwareAction.getResultObservable().subscribe ([this] (FirmwareUploadResult result) { onUploadResult (result); });
}

// After this body, members are destroyed in reverse order of declaration, so uploadFirmwareAction
// and tyCmd go before appModel.
Actions::~Actions()
{
    // The board tool may still read the image, which goes with the firmware library, and with
    // it the lock that tells other instances it is in use: the upload ends first.
    uploadFirmwareAction.stopUpload();

    // The board tool goes before the modules do.
    appModel.onLineLost = nullptr;
}

void Actions::log (const juce::String& text)
{
    logger->logger->logMessage (text);
}

void Actions::tellUser (const juce::String& title, const juce::String& text)
{
    // A set userMessage replaces the message box entirely. The box is asynchronous, so the message
    // thread never waits for the user.
    if (userMessage)
        userMessage (title, text);
    else
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
}

//==============================================================================
void Actions::startup()
{
    // Order matters. The known devices are read before the monitor starts, so a board in its boot
    // loader can be recognised at its first report. The callbacks are set before
    // startDeviceMonitor, so no report arrives before they exist.
    log ("Actions::startup. Version is " + juce::String (version));
    createDataDirectory();
    checkVcvPlugin();
    appModel.readDevicesFile();

    firmwareLibrary.useEmbeddedFirmwares();
    FirmwareLibrary::removeFilesLeftBehind();

    // The board tool may call back after this object is gone; the weak reference turns such calls
    // into nothing.
    tyCmd.setDevicesChangedCallback ([self = selfReference] (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)
    {
        if (auto* actions = self.get())
            actions->devicesChanged (added, removed);
    });

    tyCmd.setToolProblemCallback ([self = selfReference] (const juce::String& text)
    {
        if (auto* actions = self.get())
            actions->tellUser ("Modules cannot be found", text);
    });

    // Starts from the no-modules view; followModuleList switches to the modules view once the
    // first module is added.
    setView (ViewId::noModules);
    tyCmd.startDeviceMonitor();
}

void Actions::createDataDirectory()
{
    // Uses the machine-wide application data folder, not the per-user folder where AppModel keeps
    // devices.dat.
    const auto folder = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("tulo");

    if (folder.isDirectory())
        return;

    // A failure is only logged; startup goes on without the folder.
    const auto created = folder.createDirectory();
    log ("Actions::Creating data directory in " + folder.getFullPathName());

    if (created.failed())
        log ("Actions::Failed to create tulo data directory");
}

//==============================================================================
void Actions::setView (ViewId view)
{
    currentView = view;
    // Subscribers get every call, including one that repeats the current view.
    viewSubject.get_subscriber().on_next (view);
}

rx::observable<ViewId> Actions::getViewObservable() const
{
    return viewSubject.get_observable();
}

// event.first is true for a module added to the list and false for one removed from it. AppModel
// sends true from addModuleFromDevice and false from removeDevice.
void Actions::onModulesChanged (const ModuleListEvent& event)
{
    // Every new module but one in its boot loader (which is reset, not upgraded) is offered
    // the newest firmware; before its handshake its own version is not known yet.
    if (auto& module = event.second; event.first && ! module.isInLoaderMode() && firmwareLibrary.isUpgradeAvailable (module))
        module.setUpgradeVersion (firmwareLibrary.getLatestVersion());

    // Decided when the call runs, from the list as it stands then: one device change may take
    // a module out and put another in (a board swapped at its location).
    juce::MessageManager::callAsync ([self = selfReference]
    {
        // The call runs later on the message thread; if this object was destroyed meanwhile,
        // nothing happens.
        if (auto* actions = self.get())
            actions->followModuleList();
    });
}

void Actions::followModuleList()
{
    const auto empty = ! appModel.hasModules();

    // Only a change between empty and non-empty switches the view. A second module joining leaves
    // the view as it is, and a view other than noModules counts as showing modules when the list
    // is not empty.
    if (empty != (currentView == ViewId::noModules))
        setView (empty ? ViewId::noModules : ViewId::modules);
}

//==============================================================================
void Actions::devicesChanged (std::vector<BoardDevice>& added, std::vector<BoardDevice>& removed)
{
    log ("Actions::Devices changed. Added " + juce::String ((int) added.size())
         + ". Removed " + juce::String ((int) removed.size()));

    for (const auto& board : added)
    {
        // One board that cannot be handled must not stop the others.
        try
        {
            // A board with a serial interface is added as a module. A board showing only the
            // HalfKay interface is added only when the model knows a type to reset it to, from a
            // failed upload in this run or from devices.dat. Any other board is ignored.
            if (board.hasInterface ("Serial"))
            {
                appModel.addBoard (board);
            }
            else if (board.hasInterface ("HalfKay"))
            {
                log ("Actions:: device is in HalfKay mode " + board.serial);

                if (appModel.findResetType (board).isNotEmpty())
                {
                    log ("Actions:: board is recognised.");
                    appModel.addBoard (board);
                }
            }
        }
        catch (const std::exception& e)
        {
            log ("Actions::Board " + board.location + " not added: " + e.what());
        }
    }

    for (const auto& board : removed)
        appModel.removeBoard (board);
}

//==============================================================================
void Actions::uploadFirmware (HardwareModule& module, const FirmwareSpec& spec)
{
    log ("Actions::Upload firmware. " + spec.type + " v" + juce::String (spec.version));

    juce::File firmware;

    // If the library cannot provide the spec, this ends here with a message; nothing is sent and
    // the module stays connected.
    try
    {
        firmware = firmwareLibrary.getFirmwareFile (spec);
    }
    catch (const std::exception& e)
    {
        firmwareNotAvailable (e.what());
        return;
    }

    startUpgrade (module, firmware);
}

void Actions::upgradeFirmware (HardwareModule& module)
{
    juce::File firmware;

    try
    {
        // A module awaiting reset is flashed with the newest version of its remembered type, not
        // of the type it reports now.
        if (module.awaitsReset())
        {
            log ("Actions:: reset firmware to original type : " + module.getKnownType());
            firmware = firmwareLibrary.getFirmwareFile ({ module.getKnownType(), firmwareLibrary.getLatestVersion() });
        }
        else
        {
            firmware = firmwareLibrary.getLatestFirmwareFile (module);
        }
    }
    catch (const std::exception& e)
    {
        firmwareNotAvailable (e.what());
        return;
    }

    startUpgrade (module, firmware);
}

void Actions::firmwareNotAvailable (const juce::String& reason)
{
    log ("Actions::Firmware not available: " + reason);
    tellUser ("Firmware not available",
              "No firmware image could be prepared for this module (" + reason + "). Nothing was changed.");
}

void Actions::startUpgrade (HardwareModule& module, const juce::File& firmware)
{
    // Only one upload runs at a time. The image just prepared is deleted, since no upload will use
    // it.
    if (uploadFirmwareAction.isThreadRunning())
    {
        log ("Actions::Upgrade Firmware Action is already running..");
        firmwareLibrary.removeFirmwareFile (firmware);
        return;
    }

    // Another instance, whoever runs it, may be flashing the same board: two loaders on one
    // board ruin it. This one then sends nothing and leaves the module as it is.
    auto lock = std::make_unique<UploadLock> (module.getDevice());

    if (lock->isFirstKeptInUserFolder())
        log ("Actions::Upload lock kept in " + UploadLock::getUserFolder().getFullPathName()
             + ", where other users' programs and the user's with another HOME or session do not see it: " + lock->getFallbackReason());

    if (lock->isHeldElsewhere())
    {
        log ("Actions::Upload refused: another program is uploading to the board at " + module.getDevice().location);
        firmwareLibrary.removeFirmwareFile (firmware);
        tellUser ("Firmware not uploaded", "Another program is uploading firmware to " + describeModule (module)
                                               + ". Nothing was sent to it.\nWait until that upload has ended, then try again.");
        return;
    }

    // A lock that could not be taken, with no other holder seen, does not stop the upload; it is
    // only logged.
    if (! lock->isHeld())
        log ("Actions::Upload not guarded against other programs: " + lock->getProblem());

    log ("Actions::Upload firmware to " + module.getStandingType() + " from " + firmware.getFullPathName());

    // The firmware, module and lock go to the action first, and ownership of the lock passes to
    // it. Then the board monitor stops and the module closes its line. All modules are marked busy
    // before the thread starts.
    uploadFirmwareAction.handOver (firmware, module, std::move (lock));
    tyCmd.stopDeviceMonitor();
    module.disconnect();
    appModel.setChangingFirmware (true);
    uploadFirmwareAction.start();
}

void Actions::onUploadResult (FirmwareUploadResult result)
{
    // It has served, however the upload went.
    firmwareLibrary.removeFirmwareFile (juce::File (uploadFirmwareAction.getFirmwarePath()));

    // A success shows nothing to the user.
    if (result == FirmwareUploadResult::success)
        return;

    log ("Actions::Firmware upload failed");
    tellUser ("Firmware not uploaded", describeUploadFailure (result, uploadFirmwareAction.getLastFailure()));
}

// The checks run in order of precedence: a reset type wins over the manual-button case, which wins
// over a refusal. For example, a failure carrying both a reset type and a refusal gives the reset
// text. The refusal text leaves out the tool's details; the other three texts append them after a
// blank line.
juce::String Actions::describeUploadFailure (FirmwareUploadResult result, const UploadFirmwareAction::Failure& failure)
{
    // The tool's own words tell the user what the advice cannot; a board that it refused was
    // left as it was, and its reason says what to do.
    const auto details = failure.problem.isNotEmpty() ? "\n\n" + failure.problem : juce::String();

    if (failure.resetType.isNotEmpty())
        return "The upload failed and left the module in its loader. Its card now offers \"Reset to " + failure.resetType
             + "\": press Reset there to flash the newest " + failure.resetType + " firmware, with no need to unplug it." + details;

    if (result == FirmwareUploadResult::pressButtonManually)
        return "The module did not start its loader by itself. Press the button on the module's board, then upload again." + details;

    if (failure.refusal.isNotEmpty())
        return "The module was not flashed, and nothing was changed on it: " + failure.refusal;

    return "The upload to the module failed. Check its USB cable, press the button on the module's board and upload again." + details;
}

//==============================================================================
void Actions::loadBank (HardwareModule& module)
{
    // While a bank load is running, this call does nothing and shows no message.
    if (loadBankAction.isThreadRunning())
        return;

    log ("Actions::Load bank for " + module.getType());

    // Starts in the last folder chosen in this run; otherwise at the location of the application
    // file.
    const auto start = lastPresetFolder.isNotEmpty() ? juce::File (lastPresetFolder)
                                                     : juce::File::getSpecialLocation (juce::File::currentApplicationFile);

    // Kept in a member so the chooser lives until its asynchronous callback runs.
    chooser = std::make_unique<juce::FileChooser> ("Choose preset folder", start, "*", true);

    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    // Kept as a plain pointer and dereferenced only after the model confirms that it still lists
    // this address.
    auto* target = &module;

    chooser->launchAsync (flags, [self = selfReference, target] (const juce::FileChooser& fc)
    {
        auto* actions = self.get();

        // An empty result list means the user cancelled.
        if (actions == nullptr || fc.getURLResults().isEmpty())
            return;

        // The module may have gone while the chooser was open.
        if (! actions->appModel.contains (target))
            return;

        actions->loadBankFrom (*target, fc.getResult());
    });
}

void Actions::loadBankFrom (HardwareModule& module, const juce::File& folder)
{
    // Checked again because this method is public and the chooser's callback runs later than
    // loadBank's own check.
    if (loadBankAction.isThreadRunning())
        return;

    // The job reads lastPresetFolder when it starts, so it must be set before startThread.
    lastPresetFolder = folder.getFullPathName();
    log ("Actions::Load presets from " + lastPresetFolder);

    // Named now, on the message thread: the job may find the module gone.
    loadBankAction.setJob ([this, target = &module, name = describeModule (module)] (LongRunningAction& action)
    {
        loadBankJob (*target, name, action);
    });
    loadBankAction.startThread (juce::Thread::Priority::normal);
}

// Runs on the action's thread. Only the stop of the board monitor happens here; everything that
// touches the model or the module runs on the message thread through MessageThreadStep::run. An
// exception that reaches the catch below is reported through failBankLoad.
void Actions::loadBankJob (HardwareModule& module, const juce::String& moduleName, LongRunningAction& action)
{
    // Copied once, so the step and the completion callback use the folder this job started with
    // even if lastPresetFolder changes meanwhile.
    const auto folder = lastPresetFolder;

    try
    {
        tyCmd.stopDeviceMonitor();

        // Marks and the first preset on the message thread, where the replies that pace the
        // following presets arrive.
        MessageThreadStep::run (action, [this, &module, folder, moduleName]
        {
            // The busy mark is set before the check below; failBankLoad clears it again through
            // finishBankLoad.
            appModel.setSendingBankPresets (true);

            if (! appModel.contains (&module))
                throw std::runtime_error (("Nothing was sent: " + moduleName + " is no longer connected.\nPlug it in again, "
                                           "wait until it shows as connected, then load the bank again.").toStdString());

            const auto bank = [&]
            {
                try
                {
                    // An error from load is rethrown with the module's name and advice added for
                    // the user.
                    return bankLoader.load (folder, module);
                }
                catch (const std::exception& e)
                {
                    throw std::runtime_error (("Nothing was sent to " + moduleName + ". " + e.what()
                                               + "\nMend that preset file or take it out of the folder, then load the bank again.")
                                                  .toStdString());
                }
            }();

            // With no progress before the end, the folder held no preset for the module.
            auto anySent = std::make_shared<bool> (false);
            // Copied so that the completion callback never has to read the module, which may be
            // gone by then.
            const auto type = module.getType();

            // Each progress report records that a preset went out. An error gives the slot-by-slot
            // text. Completion without any progress means the folder held no preset for this type.
            // The callbacks hold only the weak reference and copies.
            bank.subscribe ([anySent] (const BankLoader::Progress&) { *anySent = true; },
                            [self = selfReference, moduleName] (std::exception_ptr error)
                            {
                                if (auto* actions = self.get())
                                    actions->failBankLoad (describeBankStop (moduleName, error));
                            },
                            [self = selfReference, anySent, type, folder]
                            {
                                if (auto* actions = self.get())
                                {
                                    if (*anySent)
                                        actions->finishBankLoad();
                                    else
                                        actions->failBankLoad ("No " + type + " presets in " + folder + ".\nChoose a folder of "
                                                               ".tlo preset files made for a " + type + " module.");
                                }
                            });
        });
    }
    catch (const std::exception& e)
    {
        const juce::String reason (e.what());
        // The failure is reported on the message thread, where the model and the message box may
        // be used.
        MessageThreadStep::run (action, [this, reason] { failBankLoad (reason); });
    }
}

void Actions::finishBankLoad()
{
    // Ends both success and failure: it clears the busy marks and lets the board monitor report
    // changes again.
    appModel.setSendingBankPresets (false);
    tyCmd.startDeviceMonitor();
}

void Actions::failBankLoad (const juce::String& reason)
{
    finishBankLoad();
    log ("Actions::Bank load failed: " + reason);
    tellUser ("Bank not loaded", reason);
}

//==============================================================================
juce::String Actions::getVcvEndpoint()  { return settingOrEnvironment ("TULO_VCV_ENDPOINT", TULO_VCV_ENDPOINT); }
juce::String Actions::getVcvKey()       { return settingOrEnvironment ("TULO_VCV_KEY", TULO_VCV_KEY); }

void Actions::checkVcvPlugin()
{
    checkVcvPlugin (juce::Time::getCurrentTime());
}

void Actions::checkVcvPlugin (juce::Time now)
{
    // Looks for the plugin folder under Rack in the user's documents. This only ever sets the flag
    // and never clears it.
    const auto rack = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Rack");

    if (rack.isDirectory() && rack.getChildFile ("plugins-v1/Tulo-Vovuzuv").exists())
        appModel.vcvPluginInstalled = true;

    // The year comes from the given time, so a test can pass any moment. Past the year in the
    // code, the offer is marked expired, and it is never cleared here.
    if (now.getYear() > 2022)
        appModel.vcvOfferExpired = true;
}

juce::String Actions::getVcvDevicesField() const
{
    // One line per known device, written as serial:type and a newline. Two entries give two lines,
    // and an empty map gives an empty field.
    juce::String devices;

    for (const auto& [serial, type] : appModel.knownDevices)
        devices << serial << ":" << type << "\n";

    return devices;
}

void Actions::requestVcvModules (const juce::String& email)
{
    // One request at a time: a second request while the first is in flight is dropped, and no
    // result is posted for it.
    if (vcvPostRequest.isThreadRunning())
    {
        log ("Actions::VCV request already in flight; this one is refused");
        return;
    }

    juce::StringPairArray fields (true);
    fields.set ("email", email);
    fields.set ("devices", getVcvDevicesField());
    fields.set ("key", getVcvKey());

    vcvPostRequest.parameters = fields;
    vcvPostRequest.url = getVcvEndpoint();
    // handleVcvReply runs when the request finishes. Its result reaches subscribers on the message
    // thread through postVcvResult.
    vcvPostRequest.onComplete = [this] { handleVcvReply(); };
    vcvPostRequest.startThread (juce::Thread::Priority::normal);
}

bool Actions::isVcvRequestAccepted (int statusCode, const juce::String& reply)
{
    // Any status outside 200 to 299 is refused before the text is looked at.
    if (statusCode < 200 || statusCode > 299)
        return false;

    const auto isWordCharacter = [] (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_'; };

    // Walks each case-insensitive "ok" in the reply. In "Token ok", the one inside "Token" has a
    // letter before it and is skipped, while the second is accepted. reply[at + 2] just past the
    // end reads as 0, a non-word character, so a reply that ends in "ok" counts.
    for (auto at = reply.indexOfIgnoreCase ("ok"); at >= 0; at = reply.indexOfIgnoreCase (at + 1, "ok"))
        if ((at == 0 || ! isWordCharacter (reply[at - 1])) && ! isWordCharacter (reply[at + 2]))
            return true;

    return false;
}

juce::String Actions::describeVcvReply (int statusCode, const juce::String& reply)
{
    // Caps the reply at 200 characters and turns each carriage return and line feed into a space,
    // so the log entry stays on one line.
    return "HTTP status " + juce::String (statusCode) + ", reply: " + reply.substring (0, 200).replaceCharacters ("\r\n", "  ");
}

void Actions::handleVcvReply()
{
    const auto accepted = isVcvRequestAccepted (vcvPostRequest.statusCode, vcvPostRequest.response);

    if (! accepted)
        log ("Actions::VCV request not accepted. " + describeVcvReply (vcvPostRequest.statusCode, vcvPostRequest.response));

    // The result goes to the model whether or not the request was accepted; a refusal is also
    // logged with its status and reply.
    appModel.postVcvResult (accepted);
}

} // namespace tulo
