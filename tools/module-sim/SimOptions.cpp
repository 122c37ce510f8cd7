/*
 * Reads the simulator's command line into SimOptions fields, then fills the defaults that depend
 * on other values. parse walks argv once, and each option that takes a value consumes the next
 * argument. Numbers must be whole decimal values between a lower bound and one billion. The first
 * bad or unknown option stops parsing with a message in error. After the loop, the parameter
 * version comes from the firmware, and the serial from the process id. The tag and location then
 * come from the serial. helpText holds the usage text.
 */
#include "SimOptions.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
// The number is accepted only when strtol uses up the whole text: "12" passes and "12x" fails. The
// range check is done on the long, before narrowing, so a value above one billion is rejected
// without overflowing int.
bool parseInt (const std::string& text, int low, int& out)
{
    if (text.empty())
        return false;

    char* end = nullptr;
    const long value = std::strtol (text.c_str(), &end, 10);

    if (*end != '\0' || value < low || value > 1000000000L)
        return false;

    out = static_cast<int> (value);
    return true;
}

// The match is exact, case and spaces included, so "OK" is rejected.
bool isUploadResult (const std::string& text)
{
    for (const char* known : { "ok", "press button manually", "Cannot reboot board", "I/O error", "hang" })
        if (text == known)
            return true;

    return false;
}
} // namespace

int SimOptions::versionForFirmware (int fw)
{
    // Firmware 3, 5, 6 and 7 brought parameter versions 1 to 4; others take the one before them.
    if (fw >= 7) return 4;
    if (fw >= 6) return 3;
    if (fw >= 5) return 2;
    return 1;
}

bool SimOptions::parse (int argc, char** argv, std::string& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Taking a value advances i, so the loop does not read the value again as an option. With
        // no next argument it returns an empty string and leaves i as it is.
        auto value = [&]() -> std::string { return hasValue ? argv[++i] : std::string(); };
        auto number = [&] (int low, int& out)
        {
            const std::string text = value();
            if (parseInt (text, low, out))
                return true;
            // parseInt fails on empty text, so a number option at the end of the line reports "not
            // ''".
            error = arg + " wants a whole number" + (low > 0 ? " above 0" : "") + ", not '" + text + "'";
            return false;
        };
        // text accepts an empty argument. --type, --serial and --tag reject empty values
        // separately, which is how ok becomes false while error stays empty.
        auto text = [&] (std::string& out)
        {
            if (! hasValue)
            {
                error = arg + " wants a value";
                return false;
            }
            out = value();
            return true;
        };

        bool ok = true;

        if (arg == "--help" || arg == "-h") wantsHelp = true;
        else if (arg == "--type") ok = text (type) && ! type.empty();
        else if (arg == "--firmware") ok = number (1, firmware);
        else if (arg == "--version") ok = number (1, version);
        else if (arg == "--no-sd") sd = false;
        else if (arg == "--serial") ok = text (serial) && ! serial.empty();
        else if (arg == "--tag") ok = text (tag) && ! tag.empty();
        else if (arg == "--location") ok = text (location);
        else if (arg == "--model") ok = text (model);
        else if (arg == "--bootloader") bootloader = true;
        else if (arg == "--upload")
        {
            ok = text (upload);
            if (ok && ! isUploadResult (upload))
            {
                // This returns at once, because its message lists the accepted results instead of
                // the generic one.
                error = "--upload wants ok, \"press button manually\", \"Cannot reboot board\", \"I/O error\" or hang";
                return false;
            }
        }
        else if (arg == "--reply-delay") ok = number (0, replyDelayMs);
        else if (arg == "--silent") silent = true;
        else if (arg == "--out-of-order") outOfOrder = true;
        else if (arg == "--no-save-reply") noSaveReplyFrom = 0;
        else if (arg == "--no-save-reply-from") ok = number (0, noSaveReplyFrom);
        else if (arg == "--garbage") garbage = true;
        else if (arg == "--log-lines") logLines = true;
        else if (arg == "--status-lines") statusLines = true;
        else if (arg == "--baud") ok = number (0, baud);
        else if (arg == "--hang-up-after") ok = number (1, hangUpAfter);
        else if (arg == "--hello") ok = text (hello);
        else
        {
            error = "unknown option '" + arg + "' (see --help)";
            return false;
        }

        if (! ok)
        {
            // Reached when text succeeded but the value was empty, as in --tag "" giving "--tag
            // wants a value".
            if (error.empty())
                error = arg + " wants a value";
            return false;
        }
    }

    // --version cannot set a negative value, since it must be at least 1, so a negative value here
    // means the version is still to be derived from the firmware.
    if (version < 0)
        version = versionForFirmware (firmware);

    if (serial.empty())
        serial = std::to_string (10000 + getpid() % 90000); // two simulators in one rack get two boards

    // The serial is settled first, because the tag and location below are built from it: serial
    // 43456 gives 43456-Teensy and usb-sim-43456.
    if (tag.empty())
        tag = serial + "-Teensy";

    if (location.empty())
        location = "usb-sim-" + serial;

    return true;
}

const char* SimOptions::helpText()
{
    // A raw string literal, so the quotes and line breaks below appear as written; it lives for
    // the whole program.
    return R"(usage: module-sim [options]

Simulates a drum module on a pseudo-terminal. Writes its board file <tag>.json into the
folder $RACK_DIR, answers the module's line protocol, prints every line it receives to
stdout (one per line), and removes the board file when it ends (SIGTERM, SIGINT, SIGHUP).
A <tag>.flash file in the rack ({"type": "snare", "firmware": 5}) reflashes it.
SIGUSR1 presses the button on its board: it drops its line and shows its boot loader
(only a HalfKay interface) until it is flashed.

The module:
  --type NAME          drum type name (default kick)
  --firmware N         firmware version (default 7)
  --version N          parameter version (default from the firmware: 3->1, 5->2, 6->3, 7->4)
  --no-sd              no SD card
  --hello TEXT         value of the hello reply (default <type>_v<firmware>)
The board:
  --serial S           serial number (default derived from the process id)
  --tag T              board tag (default <serial>-Teensy)
  --location L         USB location (default usb-sim-<serial>)
  --model TEXT         board model (default "Teensy 3.2")
  --bootloader         start in the boot loader (only a HalfKay interface) until flashed
  --upload RESULT      how an upload to this board ends: ok, "press button manually",
                       "Cannot reboot board", "I/O error" or hang (default ok)
Misbehaviour:
  --reply-delay MS     send every reply MS milliseconds late
  --silent             never answer
  --out-of-order       swap the firmware and version replies of the handshake
  --no-save-reply      store presets but never confirm a "save"
  --no-save-reply-from SLOT
                       store presets but confirm a "save" only of a slot below SLOT
  --garbage            send garbage lines (bytes above 127) before replies, and each
                       reply in two halves with a pause between them
  --log-lines          send "#" log lines about each received command
  --status-lines       send "!cpu", "!audiomem" and "!blocks" before replies and every second
  --baud N             pace both directions at N baud, 10 bits per byte (0: no pacing)
  --hang-up-after N    after the Nth received line, unplug: close the line, remove the
                       board file and end (that line is not answered)
  --help               this text
)";
}
