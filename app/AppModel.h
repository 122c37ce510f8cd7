#pragma once

#include "app/DevicesFile.h"
#include "app/ModuleListEvent.h"
#include "app/PortNotice.h"
#include "connection/BoardDevice.h"
#include "connection/ConnectionState.h"
#include "connection/HardwareModule.h"
#include "connection/LogHolder.h"
#include "rx/Observable.h"
#include "rx/Subject.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tulo
{

/** The modules on the screen, the boards known from earlier handshakes ("devices.dat") and
    the streams of module list changes, known-device serials and the VCV request's result.

    Message thread only; the worker threads of Actions hand their steps over to it.
*/
class AppModel
{
public:
    AppModel();
    ~AppModel();

    /** Reads "devices.dat" into knownDevices; a missing file leaves the table empty. */
    void readDevicesFile();

    /** Makes the module list stand for a board that the board monitor reported as added (with
        a "Serial" interface, or with "HalfKay" and a known serial): one module per location.

        A module that already stands for the board stays: one talking over the board's serial
        line while that line is open, or one in loader mode for a board in its boot loader.
        Any other module at the location stood for the board as it was before (reset,
        replugged, flashed, dropped into its boot loader) and is replaced by a new one.

        A port that does not open because it is not there (no node at its path, or no device
        behind the node) is looked for again at every listing interval while the board stays
        listed, and tried again as soon as another node stands at its path. Its first failure
        is logged; then nothing until the port opens, the reason changes or the board goes.
        One that exists but does not open is tried again for a while and then told
        (portNotice). Returns the module that stands for the board now, or nullptr.
    */
    HardwareModule* addBoard (const BoardDevice& board);

    /** A board that the board monitor reported as gone: its module, its notice and the
        looking for its port go.
    */
    void removeBoard (const BoardDevice& board);

    /** Makes and connects a module for the board and publishes it before its handshake has
        answered; nullptr when its port does not open.
    */
    HardwareModule* addModuleFromDevice (const BoardDevice& board);

    /** Why the port of the last board that addModuleFromDevice could not add did not open (an
        errno value, see PortOpenFailure); 0 when it opened.
    */
    int getLastPortOpenError() const { return lastPortOpenError; }

    /** Takes out, publishes and deletes the first module at the board's location (any case). */
    void removeDevice (const BoardDevice& board);

    /** Remembers the module's type for its board serial (the first type stays; an empty or
        unknown type is never stored), merges the table into "devices.dat" and publishes the
        serial. Nothing for a board without a serial. A serial that cannot stand in the file
        (DevicesFile::canStore) is published but neither stored nor written; the log says so
        once per run.
    */
    void addToKnownDevices (HardwareModule& module);

    void connectionStateChanged (HardwareModule& module, ConnectionState state);

    /** Offers a module that timed out or sits in its boot loader the reset to a drum type: the
        one given, else the board's (findResetType). With neither it is left as it is.
    */
    void recognise (HardwareModule& module, const juce::String& formerType = {});

    /** The drum type a board that timed out or sits in its boot loader is offered the reset to:
        the type its module had when an upload to it failed in this run, else the one stored
        for its serial; empty when there is neither.
    */
    juce::String findResetType (const BoardDevice& board) const;

    /** For the rest of the run, a board at this location, or with this serial, is offered the
        reset to the type (a drum type name) that its module had when an upload to it failed:
        whether devices.dat holds its serial or not, and whatever serial it shows in its boot
        loader. One entry per board: a later failure replaces it.
    */
    void rememberFailedUpload (const BoardDevice& board, const juce::String& type);

    /** An upload to the board succeeded: the type it had before no longer stands for it. */
    void forgetFailedUpload (const BoardDevice& board);

    /** Whether the serial is stored with one of this version's drum type names. */
    bool isKnownDevice (const juce::String& serial) const;
    juce::String getKnownDeviceType (const HardwareModule& module) const;
    bool hasModuleAtLocation (const BoardDevice& board) const;

    bool hasModules() const;

    /** Whether the module is still in the list (it may have been removed meanwhile). */
    bool contains (const HardwareModule* module) const;

    void setChangingFirmware (bool busy);
    void setSendingBankPresets (bool busy);

    /** From any thread: publishes the result on the message thread (if the model still lives). */
    void postVcvResult (bool accepted);
    void publishVcvResult (bool accepted);

    rx::observable<ModuleListEvent> getModulesObservable() const;
    rx::observable<juce::String> getKnownDeviceObservable() const;
    rx::observable<bool> getVcvResultObservable() const;

    juce::File getDevicesFile() const { return devicesFile; }

    /** The folder "tulo" in the user application-data folder, where "devices.dat" lives. */
    static juce::File getDevicesFolder();

    /** Called with the module's board when its line has closed under it (it hung up, or the
        module was disconnected): the board, if it is still there, is a new connection.
    */
    std::function<void (const BoardDevice&)> onLineLost;

    /** The boards plugged in whose serial port does not open, and what the window tells. */
    PortNotice portNotice;

    bool vcvPluginInstalled = false;
    bool vcvOfferExpired = false;
    DevicesFile::Devices knownDevices;
    std::vector<std::unique_ptr<HardwareModule>> modules;

private:
    juce::SharedResourcePointer<LogHolder> logger;
    juce::File devicesFile;
    juce::File devicesFolder;
    int lastPortOpenError = 0;
    std::set<juce::String> serialsNotStored; // told in the log already
    bool devicesGroupLossTold = false;       // likewise: every rewrite would say it again
    bool changingFirmware = false, sendingBankPresets = false;

    /** A listed board whose port is not there, looked for again at every listing interval. */
    struct MissingPort
    {
        BoardDevice board;
        int errorNumber;     // why its last try failed
        juce::String node;   // what stood at its path when it was tried (see nodeAt); empty for nothing
        int search;          // tells its own chain of checks from one of an earlier entry
    };

    std::vector<MissingPort> missingPorts;

    /** A board whose upload failed, and the type its module had. */
    struct FailedUpload
    {
        juce::String location, serial, type;

        bool isFor (const BoardDevice& board) const;
    };

    std::vector<FailedUpload> failedUploads;
    int lastSearch = 0;
    rx::subjects::subject<ModuleListEvent> modulesSubject;
    rx::subjects::subject<juce::String> knownDeviceSubject;
    rx::subjects::subject<bool> vcvResultSubject;

    // Copied into calls posted from other threads, so they reach the model only while it lives.
    juce::WeakReference<AppModel> selfReference;

    void log (const juce::String& text);

    /** The module that already stands for the board (see addBoard), or nullptr. */
    HardwareModule* findModuleStandingFor (const BoardDevice& board) const;

    void rememberType (const juce::String& serial, const juce::String& type);
    void portDidNotOpen (const BoardDevice& board, int errorNumber, const juce::String& nodeTried);

    void portIsMissing (const BoardDevice& board, int errorNumber, const juce::String& nodeTried);
    void lookForMissingPortLater (const juce::String& location, int search);
    void lookForMissingPort (const juce::String& location);
    MissingPort* findMissingPort (const juce::String& location);
    void forgetMissingPort (const juce::String& location);

    JUCE_DECLARE_WEAK_REFERENCEABLE (AppModel)
    JUCE_DECLARE_NON_COPYABLE (AppModel)
};

} // namespace tulo
