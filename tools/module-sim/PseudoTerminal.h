#pragma once

#include <string>

// One pseudo-terminal in raw mode. The simulator answers on the master; the slave path is
// what the board file offers as its "Serial" interface.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();

    PseudoTerminal (const PseudoTerminal&) = delete;
    PseudoTerminal& operator= (const PseudoTerminal&) = delete;

    // On failure returns false with the reason in error.
    bool open (std::string& error);

    // Hangs up: whoever holds the slave sees the line drop.
    void close();

    bool isOpen() const { return master >= 0; }
    int getMaster() const { return master; }
    const std::string& getSlavePath() const { return slavePath; }

private:
    int master = -1;
    // Held open so that the master does not report a hang-up while nobody has the port open.
    int slaveKeeper = -1;
    std::string slavePath;
};
