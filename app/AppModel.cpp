#include "app/AppModel.h"
#include "connection/FileLock.h"
#include "connection/PortOpenFailure.h"
#include "connection/SerialCommands.h"
#include "connection/TextDecoder.h"
#include "connection/TuloModel.h"
#include "connection/WholeFile.h"

#include <cstring>
#include <optional>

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

namespace
{
/** The file is read whole; anything larger is not a table of boards. */
constexpr size_t maxDevicesFileSize = 64 * 1024 * 1024;

/** Calls back with each line of a devices file's bytes: any of LF, CR LF and a lone CR ends one. */
template <typename Callback>
void forEachLine (const char* bytes, size_t size, Callback&& callback)
{
    for (size_t start = 0; start < size;)
    {
        size_t end = start;

        while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;

        callback (bytes + start, end - start);
        start = end + (end + 1 < size && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
    }
}

/** Where the ":" of a "serial:type" line is: a line with exactly one is an entry. */
std::optional<size_t> entryColon (const char* line, size_t length)
{
    const auto* colon = static_cast<const char*> (std::memchr (line, ':', length));

    if (colon == nullptr || std::memchr (colon + 1, ':', length - (size_t) (colon - line) - 1) != nullptr)
        return std::nullopt;

    return (size_t) (colon - line);
}

void takeEntry (AppModel::Devices& devices, const char* line, size_t length, size_t colon)
{
    devices[TextDecoder::decode (line, colon)] = TextDecoder::decode (line + colon + 1, length - colon - 1);
}
} // namespace

AppModel::Devices AppModel::parseDevices (const char* bytes, size_t size)
{
    Devices devices;

    forEachLine (bytes, size, [&devices] (const char* line, size_t length)
    {
        if (const auto colon = entryColon (line, length))
            takeEntry (devices, line, length, *colon);
    });

    return devices;
}

AppModel::Devices AppModel::parseDevices (const juce::String& text)
{
    return parseDevices (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::Result AppModel::readDevices (const juce::File& file, Devices& devices)
{
    juce::MemoryBlock bytes;
    const auto read = WholeFile::read (file, maxDevicesFileSize, bytes);

    if (read.wasOk())
        devices = parseDevices (static_cast<const char*> (bytes.getData()), bytes.getSize());

    return read;
}

juce::String AppModel::formatDevices (const Devices& devices)
{
    juce::StringArray lines;

    for (const auto& [serial, type] : devices)
        lines.add (serial + ":" + type);

    return lines.joinIntoString ("\r\n");
}

juce::Result AppModel::mergeIntoDevicesFile (const juce::File& file, Devices& devices)
{
    const FileLock lock (file.getSiblingFile ("devices.lock"));

    if (! lock.isLocked())
        return lock.getResult();

    WholeFile::removeOldTemporaries (file);

    // The file's lines stay as they are, in their order: other versions' entries (a drum type
    // that this one does not know) and lines that are no entry (the user's) included. Only an
    // entry without a type goes, which tells nothing: the first real type takes its place.
    std::vector<std::string> lines;
    Devices onDisk;

    if (file.exists())
    {
        juce::MemoryBlock bytes;

        // A file that cannot be read whole is not overwritten with a part of it.
        if (const auto read = WholeFile::read (file, maxDevicesFileSize, bytes); read.failed())
            return read;

        forEachLine (static_cast<const char*> (bytes.getData()), bytes.getSize(), [&] (const char* line, size_t length)
        {
            const auto colon = entryColon (line, length);

            if (length == 0 || (colon && *colon + 1 == length))
                return;

            if (colon)
                takeEntry (onDisk, line, length, *colon);

            lines.emplace_back (line, length);
        });
    }

    Devices added;

    for (const auto& [serial, type] : devices)
        if (TuloModel::isTypeName (type) && onDisk.count (serial) == 0)
            added[serial] = type;

    if (! added.empty())
        lines.push_back (formatDevices (added).toStdString());

    std::string text;

    for (const auto& line : lines)
        text.append (text.empty() ? "" : "\r\n").append (line);

    onDisk.merge (added);

    for (const auto& [serial, type] : onDisk)
        devices[serial] = type;

    return WholeFile::replace (file, text.data(), text.size());
}

void AppModel::readDevicesFile()
{
    devicesFolder = getDevicesFolder();
    devicesFile = devicesFolder.getChildFile ("devices.dat");

    if (! devicesFile.exists())
        return;

    log ("AppModel::Reading devices file");
    Devices devices;

    if (const auto read = readDevices (devicesFile, devices); read.failed())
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

    const auto type = module.getType();

    // A serial keeps its first type; one stored without a drum type name has none to keep.
    if (TuloModel::isTypeName (type) && ! TuloModel::isTypeName (getKnownDeviceType (module)))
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

    if (const auto written = mergeIntoDevicesFile (devicesFile, knownDevices); written.failed())
        log ("AppModel::Devices file not updated: " + written.getErrorMessage());

    knownDeviceSubject.get_subscriber().on_next (serial);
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
