/*
 * Gives the module's side of the line protocol. handleLine treats a line starting with '!' as a
 * command and a line starting with '@' as an edit to the preset being built. It ignores every
 * other line. Commands answer the handshake, read and write an EEPROM map, and save the current
 * preset into a slot. A save is confirmed unless the slot is at or past firstUnconfirmedSlot.
 * flash swaps the identity and drops the preset being edited, while the EEPROM and the saved slots
 * stay.
 */
#include "ModuleFirmware.h"

#include <cstdlib>
#include <utility>

namespace
{
// Text without digits gives 0, so a malformed number targets address or slot 0.
int toInt (const std::string& text)
{
    return static_cast<int> (std::strtol (text.c_str(), nullptr, 10));
}

// "key value" or "key:value", as the application cuts its own replies.
std::pair<std::string, std::string> splitKey (const std::string& text)
{
    // A space wins when there is one: "eepromW 3:7" splits into eepromW and 3:7, while "100:5"
    // splits at the colon.
    const char separator = text.find (' ') != std::string::npos ? ' ' : ':';
    const auto at = text.find (separator);

    if (at == std::string::npos)
        return { text, {} };

    return { text.substr (0, at), text.substr (at + 1) };
}
} // namespace

ModuleFirmware::ModuleFirmware (Identity id, bool swapHandshake, int firstUnconfirmed)
    : identity (std::move (id)), outOfOrder (swapHandshake), firstUnconfirmedSlot (firstUnconfirmed)
{
    // The options of a fresh module; cells never written read 255, as erased EEPROM does.
    eeprom = { { 0, 0 }, { 2, 7 }, { 3, 0 }, { 4, 0 } };
}

void ModuleFirmware::flash (const Identity& id)
{
    identity = id;
    preset.clear();
}

std::vector<std::string> ModuleFirmware::handleLine (const std::string& line)
{
    if (line.empty())
        return {};

    if (line[0] == '!')
    {
        const auto [word, argument] = splitKey (line.substr (1));
        return command (word, argument);
    }

    if (line[0] == '@')
    {
        // "@100 index:value": one value of the preset being edited.
        const auto [target, assignment] = splitKey (line.substr (1));
        const auto colon = assignment.find (':');

        if (target == "100" && colon != std::string::npos)
            preset[toInt (assignment.substr (0, colon))] = assignment.substr (colon + 1);
    }

    return {};
}

std::vector<std::string> ModuleFirmware::handshake() const
{
    // For example, type kick with firmware 7 gives "!hello kick_v7".
    const auto hello = identity.hello.empty() ? identity.type + "_v" + std::to_string (identity.firmware)
                                              : identity.hello;
    std::vector<std::string> replies {
        "!hello " + hello,
        "!firmware " + std::to_string (identity.firmware),
        "!version " + std::to_string (identity.version),
        "!sd " + std::string (identity.sd ? "1" : "0"),
        "!size " + std::to_string (presetSlots),
        "!quadState " + std::to_string (quadState),
        "!quad 0",
    };

    // Indices 1 and 2 are the firmware and version replies.
    if (outOfOrder)
        std::swap (replies[1], replies[2]);

    return replies;
}

std::vector<std::string> ModuleFirmware::command (const std::string& word, const std::string& argument)
{
    if (word == "zdravo")
        return handshake();

    if (word == "eeprom")
    {
        const int address = toInt (argument);
        const auto found = eeprom.find (address);
        // An unwritten address answers 255, as in "!eeprom 1:255".
        return { "!eeprom " + std::to_string (address) + ":" + std::to_string (found != eeprom.end() ? found->second : 255) };
    }

    if (word == "eepromW")
    {
        const auto colon = argument.find (':');

        if (colon != std::string::npos)
            eeprom[toInt (argument.substr (0, colon))] = toInt (argument.substr (colon + 1)) & 0xff;

        return {};
    }

    if (word == "save")
    {
        // The slot gets a copy of the preset, so later "@100" edits do not change it. The slot
        // number is reported as quadState in later handshakes, even when the save is not
        // confirmed.
        quadState = toInt (argument);
        slots[quadState] = preset;

        if (quadState >= firstUnconfirmedSlot)
            return {};

        return { "!quadState " + std::to_string (quadState) };
    }

    // "trigger" plays the drum: nothing to say. Unknown words are ignored, as the firmware does.
    return {};
}
