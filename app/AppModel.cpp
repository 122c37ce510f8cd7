#include "app/AppModel.h"
#include "connection/SerialCommands.h"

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

std::map<juce::String, juce::String> AppModel::parseDevices (const juce::String& text)
{
    std::map<juce::String, juce::String> devices;

    // Any of LF, CR LF and a lone CR ends a line.
    const auto lines = juce::StringArray::fromLines (text.replace ("\r\n", "\n").replaceCharacter ('\r', '\n'));

    for (const auto& line : lines)
    {
        if (! line.containsChar (':'))
            continue;

        juce::StringArray pieces;
        pieces.addTokens (line, ":", {});

        if (pieces.size() == 2)
            devices[pieces[0]] = pieces[1];
    }

    return devices;
}

juce::String AppModel::formatDevices (const std::map<juce::String, juce::String>& devices)
{
    juce::StringArray lines;

    for (const auto& [serial, type] : devices)
        lines.add (serial + ":" + type);

    return lines.joinIntoString ("\r\n");
}

void AppModel::readDevicesFile()
{
    devicesFolder = getDevicesFolder();
    devicesFile = devicesFolder.getChildFile ("devices.dat");

    if (! devicesFile.existsAsFile())
        return;

    log ("AppModel::Reading devices file");

    for (const auto& [serial, type] : parseDevices (devicesFile.loadFileAsString()))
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

    if (! isKnownDevice (serial))
    {
        log ("AppModel::Adding to known devices : " + serial + " : " + module.getType());
        knownDevices[serial] = module.getType();
    }

    if (devicesFile == juce::File())
    {
        devicesFolder = getDevicesFolder();
        devicesFile = devicesFolder.getChildFile ("devices.dat");
    }

    // Elsewhere than Windows nothing else makes this folder, and without it no board would
    // ever be remembered. replaceWithText writes a temporary file and moves it over the old.
    if (! devicesFolder.isDirectory())
        devicesFolder.createDirectory();

    if (! devicesFile.replaceWithText (formatDevices (knownDevices), false, false, "\r\n"))
        log ("AppModel::Devices file not updated");

    knownDeviceSubject.get_subscriber().on_next (serial);
}

//==============================================================================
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
    return knownDevices.find (serial) != knownDevices.end();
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

bool AppModel::hasModuleOnLine (const BoardDevice& board) const
{
    return std::any_of (modules.begin(), modules.end(), [&board] (const auto& m)
    {
        return m->getDevice().location.equalsIgnoreCase (board.location)
            && m->getDevice().getSerialPath() == board.getSerialPath()
            && m->getConnection().isConnected();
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
