#pragma once

#include "ModuleFirmware.h"

#include <string>

// What the simulated board is and how it misbehaves, from the command line.
class SimOptions
{
public:
    std::string type = "kick";
    int firmware = 7;
    int version = -1; // -1: follows the firmware
    bool sd = true;
    std::string serial;
    std::string tag;
    std::string location;
    std::string model = "Teensy 3.2";
    bool bootloader = false;
    std::string upload = "ok";

    int replyDelayMs = 0;
    bool silent = false;
    bool outOfOrder = false;
    int noSaveReplyFrom = ModuleFirmware::everySaveConfirmed; // the first slot whose save is not confirmed
    bool garbage = false;
    bool logLines = false;
    bool statusLines = false;
    int baud = 0; // 0: no pacing
    int hangUpAfter = 0; // 0: never
    std::string hello; // empty: "<type>_v<firmware>"

    // Fills the options from argv; on failure returns false with a message in error.
    // Sets wantsHelp for --help.
    bool parse (int argc, char** argv, std::string& error);
    bool wantsHelp = false;

    static const char* helpText();

    // The parameter version that goes with a firmware version.
    static int versionForFirmware (int firmware);
};
