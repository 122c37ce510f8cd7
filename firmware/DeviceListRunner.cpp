#include "firmware/DeviceListRunner.h"
#include "connection/ModuleIds.h"

#include <juce_events/juce_events.h>

namespace tulo
{

namespace
{
    bool isMonitoredModel (const juce::String& model)
    {
        return model.equalsIgnoreCase ("Teensy 3.1") || model.equalsIgnoreCase ("Teensy 3.2");
    }

    // An element a short entry lacks reads as empty text.
    juce::String elementText (const juce::var& entry, int index)
    {
        const auto* elements = entry.getArray();
        return elements != nullptr && index < elements->size() ? elements->getReference (index).toString() : juce::String();
    }

    // The tool writes Windows device paths with one backslash too few.
    juce::String devicePath (juce::String path)
    {
        if (path.startsWith ("\\.C"))
            path = path.replace ("\\.", "\\\\.\\");

        return path;
    }
}

TyCmd::DeviceListRunner::DeviceListRunner() = default;

TyCmd::DeviceListRunner::~DeviceListRunner()
{
    masterReference.clear();
}

int TyCmd::DeviceListRunner::useTimeSlice()
{
    updateDevices();
    return listingIntervalMs;
}

void TyCmd::DeviceListRunner::setExecutable (const juce::String& path)
{
    const juce::ScopedLock sl (lock);
    executable = path;
}

void TyCmd::DeviceListRunner::setDevicesChangedCallback (DevicesChangedCallback callback)
{
    const juce::ScopedLock sl (lock);
    onDevicesChanged = std::move (callback);
}

std::map<juce::String, BoardDevice> TyCmd::DeviceListRunner::getKnownBoards() const
{
    const juce::ScopedLock sl (lock);
    return knownBoards;
}

void TyCmd::DeviceListRunner::forgetDevice (const juce::String& location)
{
    const juce::ScopedLock sl (lock);
    knownBoards.erase (location);
}

BoardDevice TyCmd::DeviceListRunner::boardFromJson (const juce::var& element)
{
    BoardDevice board;
    board.tag = element[ModuleIds::tag].toString();
    board.location = element[ModuleIds::location].toString();
    board.model = element[ModuleIds::model].toString();
    board.description = element[ModuleIds::description].toString();
    board.serial = element[ModuleIds::serial].toString();

    if (auto* capabilities = element[ModuleIds::capabilities].getArray())
        for (const auto& capability : *capabilities)
            board.capabilities.add (capability.toString());

    if (auto* interfaces = element[ModuleIds::interfaces].getArray())
        for (const auto& entry : *interfaces)
            if (entry.isArray())
                board.interfaces.emplace_back (elementText (entry, 0), devicePath (elementText (entry, 1)));

    return board;
}

DeviceListResult TyCmd::DeviceListRunner::listDevices()
{
    juce::String tool;
    {
        const juce::ScopedLock sl (lock);
        tool = executable;
    }

    if (! process.start ({ tool, "list", "--verbose", "--output", "json" }))
    {
        log ("TyCmd::Couldn't start process");
        return {};
    }

    juce::String output;

    if (! process.readAllOutput (output, listingTimeout))
    {
        process.kill();
        log ("TyCmd::Listing did not end within " + juce::String (listingTimeout.load()) + " ms; the tool was ended.");
        return {};
    }

    DeviceListResult result;

    if (output.isNotEmpty())
    {
        if (! output.containsChar ('['))
        {
            log ("TyCmd:: No Json in output :" + output + ".");
            return {};
        }

        auto list = output.fromFirstOccurrenceOf ("[", true, false);

        if (list.containsChar (']'))
            list = list.upToLastOccurrenceOf ("]", true, false);

        juce::var parsed;
        const auto parse = juce::JSON::parse (list, parsed);

        if (parse.failed() || ! parsed.isArray())
        {
            log ("TyCmd::JSON Parse failed. " + parse.getErrorMessage());
            log ("TyCmd:: Full process output :" + output + ".");
            return {};
        }

        const auto& elements = *parsed.getArray();

        if (elements.size() != lastDeviceCount)
        {
            log ("TyCmd::Device List:" + list);
            lastDeviceCount = elements.size();
        }

        // Anything but an object cannot be a board; it is passed over.
        for (const auto& element : elements)
            if (element.isObject())
                result.devices.push_back (boardFromJson (element));
    }

    result.finished = process.waitForProcessToFinish (100);

    if (! result.finished)
        process.kill();

    return result;
}

void TyCmd::DeviceListRunner::updateDevices()
{
    const auto result = listDevices();

    if (! result.finished)
    {
        log ("TyCmd::List devices failed.");
        return;
    }

    std::map<juce::String, BoardDevice> boards;
    std::vector<BoardDevice> added, removed;

    const juce::ScopedLock sl (lock);

    for (const auto& board : result.devices)
    {
        if (! isMonitoredModel (board.model))
            continue;

        boards[board.location] = board;
        const auto known = knownBoards.find (board.location);

        if (known == knownBoards.end())
        {
            log ("TyCmd::New device " + board.getDescription());
            added.push_back (board);
        }
        else if (known->second.hasInterface ("Serial") && board.hasInterface ("HalfKay"))
        {
            // The board has dropped into its boot loader.
            added.push_back (board);
        }
    }

    for (const auto& [location, board] : knownBoards)
    {
        if (boards.find (location) == boards.end())
        {
            log ("TyCmd::Device gone " + board.getDescription());
            removed.push_back (board);
        }
    }

    knownBoards = std::move (boards);

    if ((! added.empty() || ! removed.empty()) && onDevicesChanged)
        report (std::move (added), std::move (removed));
}

void TyCmd::DeviceListRunner::report (std::vector<BoardDevice> added, std::vector<BoardDevice> removed)
{
    // The call may reach the message thread after the monitor has gone: it then does nothing.
    juce::WeakReference<DeviceListRunner> weak (this);

    juce::MessageManager::callAsync ([weak, added, removed]() mutable
    {
        DevicesChangedCallback callback;

        if (auto* runner = weak.get())
        {
            const juce::ScopedLock sl (runner->lock);
            callback = runner->onDevicesChanged;
        }

        if (callback)
            callback (added, removed);
    });
}

} // namespace tulo
