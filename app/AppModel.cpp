/*
 * Keeps the list of hardware modules made from the boards the monitor reports, and the
 * serial-to-type map stored in devices.dat. addBoard opens a module for a board and first removes
 * any module left at the same location. A port that does not open is retried or reported; one that
 * is gone is watched by a timer chain that compares what stands at its path at each listing
 * interval. Module additions and removals are published through the modules observable, and each
 * module's connection state drives the known-device record, the line-lost callback and
 * recognition. Timers and posted calls hold a weak reference and do nothing once the model is
 * destroyed.
 */
#include "app/AppModel.h"
#include "connection/HomeOwner.h"
#include "connection/PortOpenFailure.h"
#include "connection/SerialCommands.h"
#include "connection/SystemError.h"
#include "connection/TuloModel.h"
#include "firmware/DeviceListRunner.h"

#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace tulo
{

namespace
{
/** What stands at a port's path (the node a link leads to), as a text that differs for another
    node, or for this one once its owner or mode changed; empty when nothing does.
*/
juce::String nodeAt (const juce::String& path)
{
    // Built from the device and inode numbers, the special-device number and the status-change
    // time. A node replaced at the same path gets a new inode or change time, so its text differs.
    // stat follows links, so a link that now leads to a new node changes the text too.
    struct stat info {};

    // An empty path, or a failed stat such as for a missing node, gives an empty text.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0)
        return {};

    return juce::String ((juce::uint64) info.st_dev) + ":" + juce::String ((juce::uint64) info.st_ino) + ":"
         + juce::String ((juce::uint64) info.st_rdev) + ":" + juce::String ((juce::int64) info.st_ctim.tv_sec) + "."
         + juce::String ((juce::int64) info.st_ctim.tv_nsec);
}
} // namespace

AppModel::AppModel()
{
    selfReference = this;
}

AppModel::~AppModel() = default;

void AppModel::log (const juce::String& text)
{
    logger->logger->logMessage (text);
}

//==============================================================================
juce::File AppModel::getDevicesFolder()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);

    // On macOS, Application Support is added under the per-user data folder; elsewhere tulo sits
    // directly under it.
    if ((juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0)
        return appData.getChildFile ("Application Support/tulo");

    return appData.getChildFile ("tulo");
}

void AppModel::readDevicesFile()
{
    // Also sets devicesFolder and devicesFile for later writes. A missing file leaves knownDevices
    // as it is.
    devicesFolder = getDevicesFolder();
    devicesFile = devicesFolder.getChildFile ("devices.dat");

    if (! devicesFile.exists())
        return;

    log ("AppModel::Reading devices file");
    DevicesFile::Devices devices;

    // The loop below still runs after a failed read and takes whatever entries devices holds.
    if (const auto read = DevicesFile::read (devicesFile, devices); read.failed())
        log ("AppModel::Devices file not read: " + read.getErrorMessage());

    for (const auto& [serial, type] : devices)
    {
        log ("AppModel:: adding known device: " + serial + " -> " + type);
        // An entry from the file overwrites any entry already in the map for that serial.
        knownDevices[serial] = type;
    }
}

void AppModel::addToKnownDevices (HardwareModule& module)
{
    // A board with no serial is neither remembered nor published.
    const auto serial = module.getDevice().serial;

    if (serial.isEmpty())
        return;

    // A serial that devices.dat cannot store is logged only the first time in this run, since the
    // set's insert reports a first sighting. It is not remembered, but it is still published
    // below.
    if (DevicesFile::canStore (serial))
        rememberType (serial, module.getType());
    else if (serialsNotStored.insert (serial).second)
        log ("AppModel::Serial \"" + serial + "\" of the board at " + module.getDevice().location
             + " cannot be stored in devices.dat (it would not read back as itself, or holds control characters); the board is not remembered");

    knownDeviceSubject.get_subscriber().on_next (serial);
}

// The map is merged into the file on every call, even when this serial added nothing new.
void AppModel::rememberType (const juce::String& serial, const juce::String& type)
{
    // A serial keeps its first type; one stored without a drum type name has none to keep.
    if (TuloModel::isTypeName (type) && ! isKnownDevice (serial))
    {
        log ("AppModel::Adding to known devices : " + serial + " : " + type);
        knownDevices[serial] = type;
    }

    // Equal to a default File only before readDevicesFile has set the paths.
    if (devicesFile == juce::File())
    {
        devicesFolder = getDevicesFolder();
        devicesFile = devicesFolder.getChildFile ("devices.dat");
    }

    // Elsewhere than Windows nothing else makes this folder, and without it no board would
    // ever be remembered.
    if (! devicesFolder.isDirectory())
        HomeOwner::createFolder (devicesFolder);

    juce::String groupNotice;

    // A group notice from the merge is logged only once per run; std::exchange sets the flag and
    // returns its old value.
    if (const auto written = DevicesFile::merge (devicesFile, knownDevices, &groupNotice); written.failed())
        log ("AppModel::Devices file not updated: " + written.getErrorMessage());
    else if (groupNotice.isNotEmpty() && ! std::exchange (devicesGroupLossTold, true))
        log ("AppModel::Devices file updated without its group: " + groupNotice);
}

//==============================================================================
HardwareModule* AppModel::addBoard (const BoardDevice& board)
{
    // A report that matches a module already standing for this board returns that module
    // untouched, so a repeated report opens nothing.
    if (auto* standing = findModuleStandingFor (board))
        return standing;

    // Any other module at this location is stale. Each one is removed before the new module is
    // made, and the loop covers duplicates.
    if (hasModuleAtLocation (board))
    {
        const auto path = board.getSerialPath();
        log ("AppModel::Board " + board.location + " is back " + (path.isNotEmpty() ? "on " + path : juce::String ("in its boot loader")));

        while (hasModuleAtLocation (board))
            removeDevice (board);
    }

    // Taken before the try: a node that comes meanwhile is then tried again.
    const auto node = nodeAt (board.getSerialPath());
    auto* module = addModuleFromDevice (board);

    // The errno stored by addModuleFromDevice decides whether the port is retried, reported, or
    // watched as missing.
    if (module == nullptr)
    {
        portDidNotOpen (board, lastPortOpenError, node);
        return nullptr;
    }

    // A port that opened ends both the retry counting and any missing-port search for this
    // location.
    portNotice.forget (board.location);
    forgetMissingPort (board.location);
    return module;
}

HardwareModule* AppModel::findModuleStandingFor (const BoardDevice& board) const
{
    const auto path = board.getSerialPath();
    // A report with HalfKay but no Serial interface is matched only to a module in loader mode.
    // Any other report needs the same port and a connected line.
    const auto inLoader = ! board.hasInterface ("Serial") && board.hasInterface ("HalfKay");

    for (const auto& m : modules)
    {
        if (! m->getDevice().location.equalsIgnoreCase (board.location))
            continue;

        if (inLoader ? m->isInLoaderMode()
                     : path.isNotEmpty() && m->getDevice().getSerialPath() == path && m->getConnection().isConnected())
            return m.get();
    }

    return nullptr;
}

void AppModel::portDidNotOpen (const BoardDevice& board, int errorNumber, const juce::String& nodeTried)
{
    // The missing-port watch starts only for an error of the "gone" kind, and only when the notice
    // has nothing further to do.
    const auto gone = PortOpenFailure::classify (errorNumber) == PortOpenFailure::Kind::gone;

    // Another reason: the notice's path tells it.
    if (! gone)
        forgetMissingPort (board.location);

    // portNotice decides from the error and the time whether to retry after retryIntervalMs, log
    // the failure, or stay quiet.
    switch (portNotice.failed (board, errorNumber, juce::Time::getMillisecondCounter()))
    {
        case PortNotice::Next::retry:
            log ("AppModel::Port of " + board.location + " did not open; trying again");

            // The board is copied into the call, so the later try does not depend on the caller's
            // report.
            juce::Timer::callAfterDelay (PortNotice::retryIntervalMs, [self = selfReference, board]
            {
                // Unless the board went meanwhile.
                if (auto* model = self.get(); model != nullptr && model->portNotice.isRetrying (board.location))
                    model->addBoard (board);
            });
            break;

        case PortNotice::Next::tell:
            log ("AppModel::" + PortOpenFailure::describe (board.getSerialPath(), errorNumber));
            break;

        case PortNotice::Next::nothing:
            if (gone)
                portIsMissing (board, errorNumber, nodeTried);
            break;
    }
}

void AppModel::portIsMissing (const BoardDevice& board, int errorNumber, const juce::String& nodeTried)
{
    const auto path = board.getSerialPath();
    auto* missing = findMissingPort (board.location);
    // told is true only when this same error at this same path was already logged for the
    // location, so a changed error or path logs again.
    const auto told = missing != nullptr && missing->errorNumber == errorNumber && missing->board.getSerialPath() == path;

    if (missing == nullptr)
    {
        // A new entry gets the next search number. The timer chain checks that number, so an entry
        // removed and made again starts a fresh chain while the old chain stops.
        missingPorts.push_back ({ board, errorNumber, nodeTried, ++lastSearch });
        lookForMissingPortLater (board.location, lastSearch);
    }
    else
    {
        // A newer report of the board, or the same one tried again: the search goes on with it.
        missing->board = board;
        missing->errorNumber = errorNumber;
        missing->node = nodeTried;
    }

    // Told once, not at each of the tries that follow: each one logs a dozen lines.
    if (! told)
        log ("AppModel::Port " + path + " of " + board.location + " is not there: " + SystemError::describe (errorNumber)
             + ". It is tried again at every listing; nothing more is logged until that changes.");
}

void AppModel::lookForMissingPortLater (const juce::String& location, int search)
{
    // Waits one listing interval of the board tool. The search check drops a chain whose entry was
    // forgotten or replaced.
    juce::Timer::callAfterDelay (TyCmd::DeviceListRunner::listingIntervalMs, [self = selfReference, location, search]
    {
        // Unless the board went, or its port opened, meanwhile.
        if (auto* model = self.get())
            if (auto* missing = model->findMissingPort (location); missing != nullptr && missing->search == search)
                model->lookForMissingPort (location);
    });
}

void AppModel::lookForMissingPort (const juce::String& location)
{
    auto* missing = findMissingPort (location);
    // The search number is read before the tries below, which may remove this entry.
    const auto search = missing->search;

    // An upload or a bank load has stopped the board monitor and marked the modules: no module
    // joins the list meanwhile.
    if (! changingFirmware && ! sendingBankPresets)
    {
        const auto node = nodeAt (missing->board.getSerialPath());

        // Compared with the node seen at the last failure. A path that had a node and now has none
        // is recorded as missing (ENOENT) with no node, so a node that appears later differs and
        // is tried. An unchanged text means nothing new, and no try is made.
        if (node.isEmpty() && missing->node.isNotEmpty())
        {
            // What stood there went: nothing to try.
            portIsMissing (missing->board, ENOENT, {});
        }
        else if (node != missing->node)
        {
            // Something new stands there: tried whole, which logs as any try does.
            const auto board = missing->board;
            addBoard (board);
        }
    }

    // The chain goes on only while the same entry remains; a successful addBoard, or a failure
    // that is not "gone", ends it.
    if (auto* still = findMissingPort (location); still != nullptr && still->search == search)
        lookForMissingPortLater (location, search);
}

AppModel::MissingPort* AppModel::findMissingPort (const juce::String& location)
{
    for (auto& missing : missingPorts)
        if (missing.board.location.equalsIgnoreCase (location))
            return &missing;

    return nullptr;
}

void AppModel::forgetMissingPort (const juce::String& location)
{
    missingPorts.erase (std::remove_if (missingPorts.begin(), missingPorts.end(),
                                        [&] (const MissingPort& m) { return m.board.location.equalsIgnoreCase (location); }),
                        missingPorts.end());
}

void AppModel::removeBoard (const BoardDevice& board)
{
    portNotice.forget (board.location);
    forgetMissingPort (board.location);
    removeDevice (board);
}

HardwareModule* AppModel::addModuleFromDevice (const BoardDevice& board)
{
    log ("AppModel::Add module from device " + board.location);
    // Reset first, so that a failure reports this try's error and not an earlier one.
    lastPortOpenError = 0;

    // Each module's state tree is named after the board's location.
    juce::ValueTree state { juce::Identifier (board.location) };
    auto module = std::make_unique<HardwareModule> (state, nullptr, board);

    // A module in loader mode is kept even though connect failed.
    if (! module->connect() && module->getConnectionState() != ConnectionState::loaderMode)
    {
        lastPortOpenError = module->getConnection().getOpenError();
        return nullptr;
    }

    log ("AppModel::Adding module to list : " + board.model);

    auto* added = module.get();
    auto self = selfReference;

    added->getConnectionStateObservable().subscribe ([self, added] (ConnectionState newState)
    {
        if (auto* model = self.get())
            model->connectionStateChanged (*added, newState);
    });

    // A loader-mode module is recognised before it enters the list and its addition is published.
    if (added->getConnectionState() == ConnectionState::loaderMode)
        recognise (*added);

    modules.push_back (std::move (module));
    modulesSubject.get_subscriber().on_next (ModuleListEvent { true, *added });
    return added;
}

void AppModel::removeDevice (const BoardDevice& board)
{
    // The board may be the module's own copy: keep what is needed before the module goes.
    const auto location = board.location;
    log ("AppModel::Removing device " + location);

    auto found = std::find_if (modules.begin(), modules.end(), [&location] (const auto& m)
    {
        return m->getDevice().location.equalsIgnoreCase (location);
    });

    if (found == modules.end())
        return;

    // The module is moved out and erased before the event, so the list no longer holds it while
    // the event still refers to a living module. It is destroyed only after the event.
    auto module = std::move (*found);
    modules.erase (found);
    modulesSubject.get_subscriber().on_next (ModuleListEvent { false, *module });
    module.reset();
}

void AppModel::connectionStateChanged (HardwareModule& module, ConnectionState state)
{
    // Any state other than connected, with the line closed, reports the line as lost.
    if (state != ConnectionState::connected && ! module.getConnection().isConnected() && onLineLost)
        onLineLost (module.getDevice());

    if (state == ConnectionState::connected)
    {
        addToKnownDevices (module);

        // On connecting, the module is remembered. Then eeprom commands with the arguments 2, 3
        // and 4 are sent, with requestEeprom(0) after the first of them.
        module.getConnection().sendCommand (SerialCommands::eeprom, "2");
        module.requestEeprom (0);
        module.getConnection().sendCommand (SerialCommands::eeprom, "3");
        module.getConnection().sendCommand (SerialCommands::eeprom, "4");
    }
    else if (state == ConnectionState::timedOut)
    {
        log ("AppModel::Check for previously known module with serial " + module.getDevice().serial);
        // A timed-out module gets its remembered type, if there is one, through recognise.
        recognise (module);
    }
}

void AppModel::recognise (HardwareModule& module, const juce::String& formerType)
{
    // A valid former type wins; otherwise the failed uploads and then devices.dat decide. No type
    // found leaves the module unrecognised.
    const auto type = TuloModel::isTypeName (formerType) ? formerType : findResetType (module.getDevice());

    if (type.isEmpty())
        return;

    module.setKnownType (type);
    module.setRecognised();
}

juce::String AppModel::findResetType (const BoardDevice& board) const
{
    // What the board was in this run wins over the file, which keeps a serial's first type.
    for (const auto& failed : failedUploads)
        if (failed.isFor (board))
            return failed.type;

    // Only types this version names count, through isKnownDevice.
    return isKnownDevice (board.serial) ? knownDevices.at (board.serial) : juce::String();
}

bool AppModel::FailedUpload::isFor (const BoardDevice& board) const
{
    // Matches by location, or by serial when the record has one, so a board that returns at
    // another location with the same serial still matches.
    return location.equalsIgnoreCase (board.location) || (serial.isNotEmpty() && serial == board.serial);
}

void AppModel::rememberFailedUpload (const BoardDevice& board, const juce::String& type)
{
    // Keeps at most one record per board: older ones are dropped first, and a type this version
    // does not name is not stored.
    forgetFailedUpload (board);

    if (TuloModel::isTypeName (type))
        failedUploads.push_back ({ board.location, board.serial, type });
}

void AppModel::forgetFailedUpload (const BoardDevice& board)
{
    failedUploads.erase (std::remove_if (failedUploads.begin(), failedUploads.end(),
                                         [&board] (const FailedUpload& failed) { return failed.isFor (board); }),
                         failedUploads.end());
}

//==============================================================================
bool AppModel::isKnownDevice (const juce::String& serial) const
{
    // Only the drum types of this version: another version's entry is kept in the file for
    // it, but a board in its boot loader is not recovered, nor a module typed, by it.
    const auto found = knownDevices.find (serial);
    return found != knownDevices.end() && TuloModel::isTypeName (found->second);
}

juce::String AppModel::getKnownDeviceType (const HardwareModule& module) const
{
    const auto found = knownDevices.find (module.getDevice().serial);
    // Unlike isKnownDevice, this returns any stored type, even one this version does not name.
    return found != knownDevices.end() ? found->second : juce::String();
}

bool AppModel::hasModuleAtLocation (const BoardDevice& board) const
{
    return std::any_of (modules.begin(), modules.end(), [&board] (const auto& m)
    {
        return m->getDevice().location.equalsIgnoreCase (board.location);
    });
}

bool AppModel::hasModules() const
{
    return ! modules.empty();
}

bool AppModel::contains (const HardwareModule* module) const
{
    // Compares addresses only; the pointer is never dereferenced.
    return std::any_of (modules.begin(), modules.end(), [module] (const auto& m) { return m.get() == module; });
}

void AppModel::setChangingFirmware (bool busy)
{
    // The model's flag stops the missing-port search from adding modules; each module already in
    // the list gets the same mark.
    changingFirmware = busy;

    for (auto& module : modules)
        module->setChangingFirmware (busy);
}

void AppModel::setSendingBankPresets (bool busy)
{
    sendingBankPresets = busy;

    for (auto& module : modules)
        module->setSendingBankPresets (busy);
}

//==============================================================================
void AppModel::postVcvResult (bool accepted)
{
    // Posted to the message thread; the weak reference drops the call if the model is gone by
    // then.
    juce::MessageManager::callAsync ([self = selfReference, accepted]
    {
        if (auto* model = self.get())
            model->publishVcvResult (accepted);
    });
}

void AppModel::publishVcvResult (bool accepted)
{
    vcvResultSubject.get_subscriber().on_next (accepted);
}

rx::observable<ModuleListEvent> AppModel::getModulesObservable() const  { return modulesSubject.get_observable(); }
rx::observable<juce::String> AppModel::getKnownDeviceObservable() const { return knownDeviceSubject.get_observable(); }
rx::observable<bool> AppModel::getVcvResultObservable() const           { return vcvResultSubject.get_observable(); }

} // namespace tulo
