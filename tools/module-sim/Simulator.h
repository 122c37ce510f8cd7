#pragma once

#include "BoardFile.h"
#include "ModuleFirmware.h"
#include "PacedLine.h"
#include "PseudoTerminal.h"
#include "SimOptions.h"

#include <memory>
#include <string>

// One simulated board in the rack, from plugging in to unplugging: its line, its board file,
// its firmware, its button (SIGUSR1), and reflashing through <tag>.flash.
class Simulator
{
public:
    Simulator (const SimOptions& options, const std::string& rackDir);
    ~Simulator();

    // Runs until a signal or a hang-up; returns the exit status.
    int run();

private:
    using Clock = PacedLine::Clock;

    bool plugIn (std::unique_ptr<PseudoTerminal> terminal);
    bool showBootloader();
    bool publish (const std::string& serialPath);
    void unplug();

    void handleLine (const std::string& line, Clock::time_point now);
    void queueLine (const std::string& line, Clock::time_point due);
    void queueStatus (Clock::time_point due);
    void checkFlash (Clock::time_point now);
    bool finishReboot();

    const SimOptions& options;
    ModuleFirmware firmware;
    BoardFile board;
    PacedLine line;
    std::unique_ptr<PseudoTerminal> terminal, nextTerminal;

    enum class Phase { serial, bootloader, rebooting };
    Phase phase = Phase::serial;
    Clock::time_point rebootEnds {}, nextFlashCheck {}, nextStatus {};
    int receivedLines = 0;
    bool hungUp = false;
};
