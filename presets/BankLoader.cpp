#include "presets/BankLoader.h"
#include "presets/ModelDefinitions.h"
#include "presets/PresetFile.h"
#include "presets/PresetTranslator.h"

#include "connection/SerialCommands.h"
#include "connection/SerialResponses.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace tulo
{

/** One running bank: the presets still to go, the module, and the count of "quadState"
    replies seen since it began listening. Preset 0 goes out on the subscribing thread; the
    rest, the progress and the end happen on the thread that delivers the module's replies.
    A watchdog ends the bank with an error when a reply does not come in time, so a module
    that stops answering cannot leave the program waiting (and every module marked busy) for
    ever; a module that leaves the connected state ends it at once.
*/
class BankLoader::Bank : public std::enable_shared_from_this<Bank>,
                         private juce::Timer
{
public:
    Bank (BankLoader& ownerToUse, std::vector<PresetFile> presetsToSend, HardwareModule& moduleToUse,
          const rx::subscriber<Progress>& out, int replyBoundMs)
        : owner (ownerToUse), presets (std::move (presetsToSend)), module (moduleToUse),
          subscriber (out), replyTimeout (replyBoundMs)
    {
    }

    ~Bank() override { stopTimer(); }

    void start()
    {
        // Anything but the connected state means the line is gone: stop at once, rather than
        // wait out the reply bound for a module that can no longer answer.
        states = module.getConnectionStateObservable().subscribe ([bank = shared_from_this()] (ConnectionState state)
        {
            if (state != ConnectionState::connected)
                bank->stop (Stopped::Cause::moduleGone, "The module's line closed while preset slot "
                                                            + juce::String (bank->awaited.load()) + " was being stored.");
        });

        if (module.isConnected())
            handle (0);
        else
            stop (Stopped::Cause::moduleGone, "The module is not connected.");

        if (finished)
            return;

        // The reply subscription keeps the bank alive until it finishes.
        replies = module.getResponseObservable().subscribe ([bank = shared_from_this()] (const HardwareModule::Response& response)
        {
            if (response.first.equalsIgnoreCase (SerialResponses::quadState))
                bank->handle (++bank->counted);
        });

        // The subscriber may end the load early; then stop listening and waiting.
        std::weak_ptr<Bank> weak = shared_from_this();
        subscriber.add ([weak]
        {
            if (auto bank = weak.lock())
                bank->finish();
        });
    }

private:
    void handle (int index)
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);

        if (finished)
            return;

        const auto count = (int) presets.size();

        if (index >= count)
        {
            finish();
            subscriber.on_completed();
            return;
        }

        awaited = index;

        try
        {
            owner.sendPreset (index, presets[(size_t) index].path, module);
        }
        catch (const std::exception& e)
        {
            stop (Stopped::Cause::presetNotSent, e.what());
            return;
        }
        catch (...)
        {
            stop (Stopped::Cause::presetNotSent, "unknown error");
            return;
        }

        startTimer (replyTimeout);
        subscriber.on_next ({ index + 1, count });
    }

    void timerCallback() override
    {
        if (finished)
            return;

        const auto slot = awaited.load();
        owner.logger->logger->logMessage ("BankLoader::No reply for slot " + juce::String (slot)
                                          + " within " + juce::String (replyTimeout) + " ms");
        stop (Stopped::Cause::noReply, "The module did not confirm preset slot " + juce::String (slot) + ".");
    }

    /** Ends the bank with the error, for the slot awaited; once. */
    void stop (Stopped::Cause cause, const juce::String& reason)
    {
        const auto self = shared_from_this(); // finishing releases the bank's last owner
        const std::lock_guard<std::recursive_mutex> lock (mutex);

        if (finished)
            return;

        finish();
        const auto slot = awaited.load();
        subscriber.on_error (std::make_exception_ptr (Stopped (cause, slot, presets.empty() ? juce::String() : presets[(size_t) slot].path,
                                                               reason)));
    }

    void finish()
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        finished = true;
        stopTimer();
        replies.unsubscribe();
        states.unsubscribe();
    }

    BankLoader& owner;
    const std::vector<PresetFile> presets;
    HardwareModule& module;
    rx::subscriber<Progress> subscriber;
    const int replyTimeout;

    std::recursive_mutex mutex;
    std::atomic<bool> finished { false };
    std::atomic<int> awaited { 0 };
    int counted = 0;
    rx::subscription replies;
    rx::subscription states;
};

//==============================================================================
BankLoader::BankLoader (const juce::File& dataDirectory)
    : definitions (dataDirectory.getFullPathName())
{
    ModelDefinitions::unpack (dataDirectory);
}

rx::observable<BankLoader::Progress> BankLoader::load (const juce::String& folder, HardwareModule& module)
{
    logger->logger->logMessage ("BankLoader::load from " + folder + " into module " + module.getType());

    auto presets = loadPresetFolder (juce::File (folder), module.getType());

    if (presets.size() > (size_t) maxPresets)
        presets.resize ((size_t) maxPresets);

    auto* modulePointer = &module;
    const auto timeout = replyTimeout;

    return rx::observable<Progress> ([this, presets, modulePointer, timeout] (const rx::subscriber<Progress>& out)
    {
        std::make_shared<Bank> (*this, presets, *modulePointer, out, timeout)->start();
    });
}

void BankLoader::sendPreset (int slot, const juce::String& path, HardwareModule& module)
{
    const auto preset = translatePreset (path, module.getType(), module.getVersion());

    logger->logger->logMessage ("BankLoader::Sending " + path + " to slot " + juce::String (slot));

    for (size_t p = 0; p < preset.values.size(); ++p)
        module.sendParam ((int) p, preset.values[p]);

    module.getConnection().sendCommand (SerialCommands::save, juce::String (slot));
}

Preset BankLoader::translatePreset (const juce::String& path, const juce::String& type, int version)
{
    return PresetTranslator::translatePreset (definitions, juce::File (path), type, version);
}

} // namespace tulo
