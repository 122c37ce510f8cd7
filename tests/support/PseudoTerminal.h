#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace tulo::test
{

/** A real pseudo-terminal pair whose master side the test drives: the test plays the module
    there, and the code under test opens the slave path as its serial port.

    The master is opened non-blocking; every wait here has a bound. Nothing is done with the
    slave: whoever opens it sets its line (the serial port makes it raw).
*/
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();

    bool isOpen() const noexcept { return master >= 0; }

    /** The slave's device path, such as /dev/pts/7. */
    juce::String getSlavePath() const { return slavePath; }

    /** Writes all the bytes to the master within the time; false if the line would not take
        them (nobody reads the slave) or the master is closed.
    */
    bool send (const std::string& bytes, int timeoutMs = 5000);

    /** send (text + "\n"), as a module ends its lines. */
    bool sendLine (const std::string& text, int timeoutMs = 5000) { return send (text + "\n", timeoutMs); }

    /** The next line that the slave side wrote, without its LF; false if none was complete in
        time (what arrived stays for later).
    */
    bool receiveLine (std::string& line, int timeoutMs = 5000);

    /** Exactly n bytes written by the slave side, or fewer if the time ran out. */
    std::string receiveBytes (size_t n, int timeoutMs = 5000);

    /** Plays a kick module of firmware 7 (parameter version 4, an SD card) once the code under
        test opens the slave: waits for the handshake's "!zdravo", running the message loop
        meanwhile, and answers it as that module does. Lines before it (left from an earlier
        connection) are passed over. False when none came within the time.
    */
    bool answerHandshake (int timeoutMs = 20000);

    /** All that has arrived within the time, waiting the whole time (use for "nothing came"). */
    std::string receiveFor (int ms);

    /** Closes the master: for the slave side the line hangs up, as when a board is unplugged. */
    void hangUp();

    /** Whether the slave side has been opened and is now closed again (reading the master gives
        EIO): answers without waiting.
    */
    bool slaveClosed();

private:
    /** Reads what is available into `pending`, waiting at most the time for the first byte. */
    bool fill (int timeoutMs);

    int master = -1;
    juce::String slavePath;
    std::string pending;
    bool eio = false;

    JUCE_DECLARE_NON_COPYABLE (PseudoTerminal)
};

/** Runs the message loop (timers, async calls) until the condition holds or the time is up;
    returns the condition's last value.
*/
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** Runs the message loop for the time. */
void pumpFor (int ms);

/** Waits, without running the message loop, until the condition holds or the time is up. */
bool waitUntil (const std::function<bool()>& condition, int timeoutMs);

} // namespace tulo::test
