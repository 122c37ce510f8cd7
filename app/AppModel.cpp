#include "app/AppModel.h"
#include "connection/PortOpenFailure.h"
#include "connection/SerialCommands.h"
#include "connection/TuloModel.h"

namespace tulo
{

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

    if ((juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0)
        return appData.getChildFile ("Application Support/tulo");

    return appData.getChildFile ("tulo");
}

void AppModel::readDevicesFile()
{
    devicesFolder = getDevicesFolder();
    devicesFile = devicesFolder.getChildFile ("devices.dat");

    if (! devicesFile.exists())
        return;

    log ("AppModel::Reading devices file");
    DevicesFile::Devices devices;

    if (const auto read = DevicesFile::read (devicesFile, devices); read.failed())
        log ("AppModel::Devices file not read: " + read.getErrorMessage());

    for (const auto& [serial, type] : devices)
    {
        log ("AppModel:: adding known device: " + serial + " -> " + type);
        knownDevices[serial] = type;
    }
}

void AppModel::addToKnownDevices (HardwareModule& module)
{
    const auto serial = module.getDevice().serial;

    if (serial.isEmpty())
        return;

    if (DevicesFile::canStore (serial))
        rememberType (serial, module.getType());
    else if (serialsNotStored.insert (serial).second) // quoted and escaped: a line end in it starts no log line
        log ("AppModel::Serial " + juce::JSON::toString (juce::var (serial)) + " of the board at " + module.getDevice().location
             + " cannot be stored in devices.dat (it would not read back as itself); the board is not remembered");

    knownDeviceSubject.get_subscriber().on_next (serial);
}

void AppModel::rememberType (const juce::String& serial, const juce::String& type)
{
    // A serial keeps its first type; one stored without a drum type name has none to keep.
    if (TuloModel::isTypeName (type) && ! isKnownDevice (serial))
    {
        log ("AppModel::Adding to known devices : " + serial + " : " + type);
        knownDevices[serial] = type;
    }

    if (devicesFile == juce::File())
    {
        devicesFolder = getDevicesFolder();
        devicesFile = devicesFolder.getChildFile ("devices.dat");
    }

    // Elsewhere than Windows nothing else makes this folder, and without it no board would
    // ever be remembered.
    if (! devicesFolder.isDirectory())
        devicesFolder.createDirectory();

    if (const auto written = DevicesFile::merge (devicesFile, knownDevices); written.failed())
        log ("AppModel::Devices file not updated: " + written.getErrorMessage());
}

//==============================================================================
HardwareModule* AppModel::addBoard (const BoardDevice& board)
{
    if (auto* standing = findModuleStandingFor (board))
        return standing;

    if (hasModuleAtLocation (board))
    {
        const auto path = board.getSerialPath();
        log ("AppModel::Board " + board.location + " is back " + (path.isNotEmpty() ? "on " + path : juce::String ("in its boot loader")));

        while (hasModuleAtLocation (board))
            removeDevice (board);
    }

    auto* module = addModuleFromDevice (board);

    if (module == nullptr)
    {
        portDidNotOpen (board, lastPortOpenError);
        return nullptr;
    }

    portNotice.forget (board.location);
    return module;
}

HardwareModule* AppModel::findModuleStandingFor (const BoardDevice& board) const
{
    const auto path = board.getSerialPath();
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

void AppModel::portDidNotOpen (const BoardDevice& board, int errorNumber)
{
    switch (portNotice.failed (board, errorNumber, juce::Time::getMillisecondCounter()))
    {
        case PortNotice::Next::retry:
            log ("AppModel::Port of " + board.location + " did not open; trying again");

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
            // Not there: as after a lost line, the next listing that still shows the board
            // reports it again, and it is connected as soon as its port opens.
            if (PortOpenFailure::classify (errorNumber) == PortOpenFailure::Kind::gone && onLineLost)
                onLineLost (board);
            break;
    }
}

void AppModel::removeBoard (const BoardDevice& board)
{
    portNotice.forget (board.location);
    removeDevice (board);
}

HardwareModule* AppModel::addModuleFromDevice (const BoardDevice& board)
{
    log ("AppModel::Add module from device " + board.location);
    lastPortOpenError = 0;

    juce::ValueTree state { juce::Identifier (board.location) };
    auto module = std::make_unique<HardwareModule> (state, nullptr, board);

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

    if (added->getConnectionState() == ConnectionState::loaderMode)
    {
        added->setKnownType (getKnownDeviceType (*added));
        added->setRecognised();
    }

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

    auto module = std::move (*found);
    modules.erase (found);
    modulesSubject.get_subscriber().on_next (ModuleListEvent { false, *module });
    module.reset();
}

void AppModel::connectionStateChanged (HardwareModule& module, ConnectionState state)
{
    if (state != ConnectionState::connected && ! module.getConnection().isConnected() && onLineLost)
        onLineLost (module.getDevice());

    if (state == ConnectionState::connected)
    {
        addToKnownDevices (module);

        module.getConnection().sendCommand (SerialCommands::eeprom, "2");
        module.requestEeprom (0);
        module.getConnection().sendCommand (SerialCommands::eeprom, "3");
        module.getConnection().sendCommand (SerialCommands::eeprom, "4");
    }
    else if (state == ConnectionState::timedOut)
    {
        const auto serial = module.getDevice().serial;
        log ("AppModel::Check for previously known module with serial " + serial);

        if (isKnownDevice (serial))
        {
            module.setKnownType (getKnownDeviceType (module));
            module.setRecognised();
        }
    }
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
    return std::any_of (modules.begin(), modules.end(), [module] (const auto& m) { return m.get() == module; });
}

void AppModel::setChangingFirmware (bool busy)
{
    for (auto& module : modules)
        module->setChangingFirmware (busy);
}

void AppModel::setSendingBankPresets (bool busy)
{
    for (auto& module : modules)
        module->setSendingBankPresets (busy);
}

//==============================================================================
void AppModel::postVcvResult (bool accepted)
{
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
