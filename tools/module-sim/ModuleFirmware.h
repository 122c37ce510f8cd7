#pragma once

#include <limits>
#include <map>
#include <string>
#include <vector>

// The module's side of the line protocol: turns one received line into the reply lines
// (without their LF), and keeps what the module stores.
class ModuleFirmware
{
public:
    struct Identity
    {
        std::string type;
        int firmware = 0;
        int version = 0;
        bool sd = true;
        std::string hello; // empty: "<type>_v<firmware>"
    };

    // A "save" of a slot from firstUnconfirmedSlot on is stored but not confirmed.
    static constexpr int everySaveConfirmed = std::numeric_limits<int>::max();

    explicit ModuleFirmware (Identity identity, bool outOfOrder = false, int firstUnconfirmedSlot = everySaveConfirmed);

    std::vector<std::string> handleLine (const std::string& line);

    // Flashing replaces the firmware; stored options survive it, the current preset does not.
    void flash (const Identity& identity);

    const Identity& getIdentity() const { return identity; }

    static constexpr int presetSlots = 16;

private:
    std::vector<std::string> handshake() const;
    std::vector<std::string> command (const std::string& word, const std::string& argument);

    Identity identity;
    bool outOfOrder;
    int firstUnconfirmedSlot;
    int quadState = 0;
    std::map<int, int> eeprom;
    std::map<int, std::string> preset;
    std::map<int, std::map<int, std::string>> slots;
};
