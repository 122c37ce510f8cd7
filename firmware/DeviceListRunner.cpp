/*
 * Polls the board tool for its device list on a time slice, reads the tool's JSON output and keeps
 * the boards of the monitored models in a map keyed by location, reporting boards that were added
 * or have gone. updateDevices runs listDevices, which starts the tool, reads its output within a
 * timeout, checks how it ended and passes the text to readListing. takeListing then compares the
 * result with knownBoards under the lock. Callbacks reach the message thread through post, and a
 * weak reference keeps a queued call from touching a destroyed runner. Identical failures in a row
 * are counted and summarised in the log rather than logged each time.
 */
#include "firmware/DeviceListRunner.h"
#include "connection/ModuleIds.h"

#include <juce_events/juce_events.h>

namespace tulo
{

namespace
{
    // An element a short entry lacks reads as empty text.
    juce::String elementText (const juce::var& entry, int index)
    {
        // An index past the end, or an entry that is not an array, gives empty text, so an
        // interface that has only a name gets an empty path.
        const auto* elements = entry.getArray();
        return elements != nullptr && index < elements->size() ? elements->getReference (index).toString() : juce::String();
    }

    // The tool writes Windows device paths with one backslash too few.
    juce::String devicePath (juce::String path)
    {
        // For example, a path written as \.COM3 becomes \\.\COM3, the Windows device form.
        if (path.startsWith ("\\.C"))
            path = path.replace ("\\.", "\\\\.\\");

        return path;
    }
}

bool TyCmd::DeviceListRunner::isMonitoredModel (const juce::String& model)
{
    // Only these two models are tracked; takeListing drops every other board before the
    // comparison, so such a board is never reported as added or gone.
    return model.equalsIgnoreCase ("Teensy 3.1") || model.equalsIgnoreCase ("Teensy 3.2");
}

TyCmd::DeviceListRunner::DeviceListRunner() = default;

TyCmd::DeviceListRunner::~DeviceListRunner()
{
    // Clears the weak references first, so any call post has already queued finds no runner and
    // does nothing.
    masterReference.clear();
}

int TyCmd::DeviceListRunner::useTimeSlice()
{
    // Each slice runs one whole listing, then asks to be called again after listingIntervalMs.
    updateDevices();
    return listingIntervalMs;
}

void TyCmd::DeviceListRunner::setExecutable (const juce::String& path)
{
    // The listing copies this path under the same lock each time it starts the tool, so a change
    // takes effect at the next listing.
    const juce::ScopedLock sl (lock);
    executable = path;
}

void TyCmd::DeviceListRunner::setDevicesChangedCallback (DevicesChangedCallback callback)
{
    const juce::ScopedLock sl (lock);
    onDevicesChanged = std::move (callback);
}

void TyCmd::DeviceListRunner::setToolProblemCallback (ToolProblemCallback callback)
{
    const juce::ScopedLock sl (lock);
    onToolProblem = std::move (callback);
}

std::map<juce::String, BoardDevice> TyCmd::DeviceListRunner::getKnownBoards() const
{
    const juce::ScopedLock sl (lock);
    return knownBoards;
}

void TyCmd::DeviceListRunner::forgetDevice (const juce::String& location)
{
    const juce::ScopedLock sl (lock);
    // The next listing that shows this location again treats the board as new and reports it as
    // added.
    knownBoards.erase (location);
}

void TyCmd::DeviceListRunner::forgetLine (const juce::String& location)
{
    const juce::ScopedLock sl (lock);

    // The board stays known but without interfaces, so isAddedAgain compares the next listing with
    // a board that has none.
    if (auto known = knownBoards.find (location); known != knownBoards.end())
        known->second.interfaces.clear();
}

BoardDevice TyCmd::DeviceListRunner::boardFromJson (const juce::var& element)
{
    BoardDevice board;
    // Missing keys read as empty text; readListing later skips a board whose location is empty.
    board.tag = element[ModuleIds::tag].toString();
    board.location = element[ModuleIds::location].toString();
    board.model = element[ModuleIds::model].toString();
    board.description = element[ModuleIds::description].toString();
    board.serial = element[ModuleIds::serial].toString();

    if (auto* capabilities = element[ModuleIds::capabilities].getArray())
        for (const auto& capability : *capabilities)
            board.capabilities.add (capability.toString());

    // Each interface is a [name, path] array; entries that are not arrays are passed over.
    if (auto* interfaces = element[ModuleIds::interfaces].getArray())
        for (const auto& entry : *interfaces)
            if (entry.isArray())
                board.interfaces.emplace_back (elementText (entry, 0), devicePath (elementText (entry, 1)));

    return board;
}

juce::String TyCmd::DeviceListRunner::outputForLog (const juce::String& output)
{
    // Keeps the log short: with a bound of 1000, a 1500-character output is logged as its first
    // 1000 characters followed by "[... 500 more characters]".
    if (output.length() <= loggedOutputCharacters)
        return output;

    return output.substring (0, loggedOutputCharacters) + "[... " + juce::String (output.length() - loggedOutputCharacters) + " more characters]";
}

juce::String TyCmd::DeviceListRunner::refusedListing (const juce::String& list)
{
    // JUCE's JSON reader adds up the digits of a number, and of its exponent, in integers that
    // overflow (undefined behaviour) from 19 and 10 digits on, and reads nesting by recursion.
    // Its numbers are made of the characters counted here, outside strings: a run of at most
    // 11 of them (a 10-digit serial with a sign) is read safely. After a "-" and white space
    // it takes the next character into the number whatever it is (a quote too), so that one
    // counts as well. Strings are skipped as the reader skips them, in either quote and with
    // a backslash taking the next character.
    constexpr int maxNumberCharacters = 11;
    constexpr int maxDepth = 32;

    // run counts number characters in a row; depth counts open brackets and never drops below zero
    // on a stray closer.
    int run = 0, depth = 0;
    bool afterMinus = false;
    juce::juce_wchar quote = 0;

    for (auto p = list.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            // Inside a string, a backslash skips the next character, so an escaped quote does not
            // end the string.
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;

            continue;
        }

        // After a minus sign, white space is passed over without ending the run.
        if (afterMinus && juce::CharacterFunctions::isWhitespace (c))
            continue;

        if (afterMinus || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')
        {
            // For example, "-12" makes a run of 3 and "1.5e10" a run of 6; "123456789012" is
            // refused at its twelfth character.
            afterMinus = c == '-';

            if (++run > maxNumberCharacters)
                return "a number longer than " + juce::String (maxNumberCharacters) + " characters";

            continue;
        }

        // Any other character ends the run.
        run = 0;

        // Either kind of quote opens a string, and only the same kind closes it.
        if (c == '"' || c == '\'')
            quote = c;
        else if ((c == '[' || c == '{') && ++depth > maxDepth)
            return "lists or objects nested deeper than " + juce::String (maxDepth);
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1);
    }

    return {};
}

DeviceListResult TyCmd::DeviceListRunner::fail (const juce::String& reason, const juce::StringArray& lines)
{
    // A failure is new when its reason differs from the last one. A successful listing clears the
    // reason, so the same failure after a success counts as new again.
    failureIsNew = reason != failure;

    if (failureIsNew)
    {
        // Logs the repeat count of the previous reason before switching to the new one, so those
        // repeats still reach the log.
        logRepeatedFailures();
        failure = reason;
        lastFailureSummary = juce::Time::getMillisecondCounter();

        for (const auto& line : lines)
            log (line);
    }
    else
    {
        ++repeatedFailures;

        // The unsigned subtraction keeps the elapsed time right when the millisecond counter wraps
        // around.
        if (juce::Time::getMillisecondCounter() - lastFailureSummary >= (juce::uint32) failureSummaryInterval.load())
            logRepeatedFailures();
    }

    // An empty result has finished set to false, which takeListing reads as no listing, so the
    // known boards stay as they are.
    return {};
}

void TyCmd::DeviceListRunner::logRepeatedFailures()
{
    if (repeatedFailures > 0)
        log ("TyCmd::List devices failed " + juce::String (repeatedFailures) + " times: " + failure);

    repeatedFailures = 0;
    lastFailureSummary = juce::Time::getMillisecondCounter();
}

void TyCmd::DeviceListRunner::tellToolProblem (const juce::String& tool, const juce::String& error)
{
    // Told only once for each runner, so a tool that keeps failing to start raises a single
    // message.
    if (toolProblemTold)
        return;

    toolProblemTold = true;
    // A bare name gives no folder to point at, so the text says "its folder" instead.
    const auto folder = juce::File::isAbsolutePath (tool) ? juce::File (tool).getParentDirectory().getFullPathName() : juce::String ("its folder");

    const auto text = "The board tool " + tool + " could not be started (" + error + "), so no module can be found.\n\n"
                    + "Check that " + folder + " can be written to and lies on a drive that allows running programs "
                    + "(not mounted with \"noexec\"), then start this program again.";

    post ([text] (DeviceListRunner& self)
    {
        ToolProblemCallback callback;
        {
            const juce::ScopedLock sl (self.lock);
            // The callback is copied under the lock and called outside it, so the lock is not held
            // while it runs.
            callback = self.onToolProblem;
        }

        if (callback)
            callback (text);
    });
}

DeviceListResult TyCmd::DeviceListRunner::listDevices()
{
    juce::String tool;
    {
        const juce::ScopedLock sl (lock);
        tool = executable;
    }

    // The path was copied under the lock above, so setExecutable may change it between listings.
    if (! process.start ({ tool, "list", "--verbose", "--output", "json" }))
    {
        const auto error = process.getStartError();
        tellToolProblem (tool, error);
        return fail ("couldn't start " + tool + ": " + error, { "TyCmd::Couldn't start process " + tool + ": " + error });
    }

    juce::String output;

    // On a timeout the tool is killed, so it cannot go on running into the next slice.
    if (! process.readAllOutput (output, listingTimeout))
    {
        process.kill();
        const auto reason = "the listing did not end within " + juce::String (listingTimeout.load()) + " ms";
        return fail (reason, { "TyCmd::Listing did not end within " + juce::String (listingTimeout.load()) + " ms; the tool was ended." });
    }

    // A tool that crashed or was killed has not listed the boards: none of them is gone.
    if (! process.waitForProcessToFinish (100))
    {
        process.kill();
        return fail ("the board tool did not end after its output", { "TyCmd::List devices: the board tool did not end after its output" });
    }

    // A non-empty exit-failure text means the listing is not used; the output is logged to show
    // what the tool printed.
    if (const auto exitFailure = process.getExitFailure(); exitFailure.isNotEmpty())
        return fail ("the board tool " + exitFailure, { "TyCmd::List devices: the board tool " + exitFailure,
                                                         "TyCmd:: Full process output :" + outputForLog (output) + "." });

    return readListing (output);
}

DeviceListResult TyCmd::DeviceListRunner::readListing (const juce::String& output)
{
    DeviceListResult result;

    if (output.isNotEmpty())
    {
        if (! output.containsChar ('['))
            return fail ("no JSON in the output", { "TyCmd:: No Json in output :" + outputForLog (output) + "." });

        // Any text before the first bracket is cut off, and below, so is anything after the last
        // closing bracket.
        auto list = output.fromFirstOccurrenceOf ("[", true, false);

        // With no closing bracket the text is left as it is, and the parse below then fails on it.
        if (list.containsChar (']'))
            list = list.upToLastOccurrenceOf ("]", true, false);

        // Checked before parsing, so the JSON reader is never given the input described above.
        if (const auto refused = refusedListing (list); refused.isNotEmpty())
            return fail ("JSON refused", { "TyCmd::JSON refused: " + refused,
                                           "TyCmd:: Full process output :" + outputForLog (output) + "." });

        juce::var parsed;
        const auto parse = juce::JSON::parse (list, parsed);

        if (parse.failed() || ! parsed.isArray())
            return fail ("JSON parse failed", { "TyCmd::JSON Parse failed. " + parse.getErrorMessage(),
                                                "TyCmd:: Full process output :" + outputForLog (output) + "." });

        const auto& elements = *parsed.getArray();

        // The raw list is logged only when the number of entries changes, not on every poll.
        if (elements.size() != lastDeviceCount)
        {
            log ("TyCmd::Device List:" + list);
            lastDeviceCount = elements.size();
        }

        // Anything but an object cannot be a board; it is passed over. So is a board without a
        // location, as that is what tells boards apart within a run; it is logged when it
        // was not skipped in the listing before.
        juce::StringArray skipped;

        for (const auto& element : elements)
        {
            if (! element.isObject())
                continue;

            auto board = boardFromJson (element);

            if (board.location.isNotEmpty())
            {
                result.devices.push_back (std::move (board));
                continue;
            }

            const auto description = board.getDescription();

            if (! skippedBoards.contains (description))
                log ("TyCmd::Board without location skipped: " + description);

            skipped.add (description);
        }

        // Only boards skipped in this listing are remembered, so one that comes back without a
        // location after a listing in between is logged again.
        skippedBoards = std::move (skipped);
    }
    else
    {
        // Empty output counts as an empty list: the listing finishes and every known board is
        // reported gone.
        skippedBoards.clear();
    }

    // A success logs any repeats of the last failure and clears it, so the next failure counts as
    // new.
    logRepeatedFailures();
    failure.clear();
    failureIsNew = false;
    result.finished = true;
    return result;
}

bool TyCmd::DeviceListRunner::isAddedAgain (const BoardDevice& known, const BoardDevice& listed)
{
    // Into its boot loader (from its firmware, or from no usable interface at all).
    if (listed.hasInterface ("HalfKay") && ! known.hasInterface ("HalfKay"))
        return true;

    // A serial line that was not there before, or another one: the board was reset, replugged
    // or flashed since, and the line its module had is gone.
    const auto path = listed.getSerialPath();
    // An empty listed path does not count as a change, so a board that has lost its line stays
    // known.
    return path.isNotEmpty() && path != known.getSerialPath();
}

void TyCmd::DeviceListRunner::updateDevices()
{
    takeListing (listDevices());
}

void TyCmd::DeviceListRunner::takeListing (const DeviceListResult& result)
{
    // A failed listing leaves knownBoards as it was, so a tool failure never reports a board as
    // gone.
    if (! result.finished)
    {
        if (failureIsNew)
            log ("TyCmd::List devices failed.");

        return;
    }

    std::map<juce::String, BoardDevice> boards;
    std::vector<BoardDevice> added, removed;

    // Held across the comparison and the swap, so getKnownBoards, forgetDevice and forgetLine see
    // either the old map or the new one.
    const juce::ScopedLock sl (lock);

    for (const auto& board : result.devices)
    {
        if (! isMonitoredModel (board.model))
            continue;

        // When two boards share a location, the later one in the list stays in the map.
        boards[board.location] = board;
        const auto known = knownBoards.find (board.location);

        if (known == knownBoards.end())
        {
            log ("TyCmd::New device " + board.getDescription());
            added.push_back (board);
        }
        else if (isAddedAgain (known->second, board))
        {
            log ("TyCmd::Device back " + board.getDescription());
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

    // Replaced whole, so gone boards drop out of the map.
    knownBoards = std::move (boards);

    // onDevicesChanged is checked here under the lock; report reads it again on the message thread
    // before calling it.
    if ((! added.empty() || ! removed.empty()) && onDevicesChanged)
        report (std::move (added), std::move (removed));
}

void TyCmd::DeviceListRunner::post (std::function<void (DeviceListRunner&)> call)
{
    // The call may reach the message thread after the monitor has gone: it then does nothing.
    juce::WeakReference<DeviceListRunner> weak (this);

    // The call is queued rather than run here; it runs later on the message thread.
    juce::MessageManager::callAsync ([weak, call = std::move (call)]
    {
        if (auto* self = weak.get())
            call (*self);
    });
}

void TyCmd::DeviceListRunner::report (std::vector<BoardDevice> added, std::vector<BoardDevice> removed)
{
    // The vectors are copied into the lambda, which outlives this call.
    post ([added, removed] (DeviceListRunner& self) mutable
    {
        DevicesChangedCallback callback;
        {
            const juce::ScopedLock sl (self.lock);
            callback = self.onDevicesChanged;
        }

        if (callback)
            callback (added, removed);
    });
}

} // namespace tulo
