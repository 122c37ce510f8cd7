#pragma once

#include "connection/HardwareModule.h"
#include "connection/LogHolder.h"
#include "presets/PatchDefinitionCache.h"
#include "presets/Preset.h"

#include "rx/Observable.h"

#include <stdexcept>
#include <utility>

namespace tulo
{

/** Sends a folder of presets into a module's preset slots, one slot at a time: each preset's
    parameter lines, then "save" with its slot, and the next one only when the module has
    answered the store with its "quadState" reply.
*/
class BankLoader
{
public:
    /** (presets sent so far, presets in the bank) */
    using Progress = std::pair<int, int>;

    static constexpr int maxPresets = 16;

    /** The error a bank ends with once it has begun: why, and the slot (0 to 15) it stopped
        at, with the preset file meant for it. The presets of the slots before it were stored.
    */
    struct Stopped : public std::runtime_error
    {
        enum class Cause
        {
            presetNotSent,   // the preset could not be read or translated: nothing sent for it
            noReply,         // the module did not answer the store in time
            moduleGone       // the module's line closed (unplugged, reset) or it was disconnected
        };

        Stopped (Cause why, int stoppedSlot, const juce::String& presetPath, const juce::String& reason)
            : std::runtime_error (reason.toStdString()), cause (why), slot (stoppedSlot), path (presetPath)
        {
        }

        Cause cause;
        int slot;
        juce::String path;
    };

    /** How long the module may take to answer one store before the load gives up on it. */
    static constexpr int replyTimeoutMs = 10000;

    /** Unpacks the definitions archive into the folder it then reads them from. */
    explicit BankLoader (const juce::File& dataDirectory);

    /** Reads the folder's presets of the module's drum type (the first 16 in name order) and
        returns the paced upload, which starts when subscribed: preset 0 at once on the
        subscribing thread, each next one on the thread that delivers the module's reply.
        It delivers a progress item per preset sent, then completion after the last reply; or
        a Stopped error, when a preset cannot be translated, a reply does not come in time, or
        the module leaves the connected state (its line closed): the last at once.
        Throws when the folder cannot be read (a preset file that does not read).
    */
    rx::observable<Progress> load (const juce::String& folder, HardwareModule& module);

    /** Translates one preset file to the module's type and parameter version and sends it
        into the slot. Throws, before sending anything, when it cannot be translated.
    */
    void sendPreset (int slot, const juce::String& path, HardwareModule& module);

    /** The preset in the file as a module of this type and parameter version needs it. */
    Preset translatePreset (const juce::String& path, const juce::String& type, int version);

    /** For tests: the bound on each reply. */
    void setReplyTimeout (int milliseconds) { replyTimeout = milliseconds; }

private:
    class Bank;

    PatchDefinitionCache definitions;
    juce::SharedResourcePointer<LogHolder> logger;
    int replyTimeout = replyTimeoutMs;

    JUCE_DECLARE_NON_COPYABLE (BankLoader)
};

} // namespace tulo
