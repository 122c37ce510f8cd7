/*
 * Runs one simulated board in a single-threaded loop. Each pass waits in ppoll on the
 * pseudo-terminal's master and on stdout, until the earliest of the line's pacing, the flash
 * check, the reboot's end and the status timer. Each received line is echoed to stdout and handed
 * to ModuleFirmware, and its replies are queued on the PacedLine. The phase goes from serial to
 * bootloader on the button, and from serial or bootloader through rebooting back to serial when a
 * flash file appears. Every change of phase rewrites the board file through BoardFile, and
 * unplugging removes it.
 */
#include "Simulator.h"

#include "JsonText.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace
{
// Written only by the signal handlers and read and cleared by run, hence volatile sig_atomic_t.
volatile std::sig_atomic_t stopRequested = 0, buttonPressed = 0;

void requestStop (int)
{
    stopRequested = 1;
}

void pressButton (int)
{
    buttonPressed = 1;
}

constexpr auto flashPollInterval = std::chrono::milliseconds (50);
constexpr auto rebootTime = std::chrono::milliseconds (300);
constexpr auto statusInterval = std::chrono::milliseconds (1000);
constexpr auto halfLinePause = std::chrono::milliseconds (30);

ModuleFirmware::Identity identityFrom (const SimOptions& o)
{
    return { o.type, o.firmware, o.version, o.sd, o.hello };
}
} // namespace

Simulator::Simulator (const SimOptions& opts, const std::string& rackDir)
    : options (opts),
      firmware (identityFrom (opts), opts.outOfOrder, opts.noSaveReplyFrom),
      board (rackDir, opts),
      line (opts.baud)
{
}

Simulator::~Simulator()
{
    // Several failure paths in run return without unplugging, so the destructor removes the board
    // file and hangs up the terminal for them.
    unplug();
}

int Simulator::run()
{
    if (board.isTakenByOther())
    {
        std::cerr << "module-sim: another simulator already has the board " << board.getPath() << "\n";
        return 1;
    }

    // Signals are let through only while waiting in ppoll, so none is missed between checks.
    sigset_t blocked, waiting;
    sigemptyset (&blocked);

    // Each handler is installed with an empty mask and no flags, and its signal is gathered into
    // the set that is blocked outside ppoll.
    const auto handle = [&blocked] (int s, void (*handler) (int))
    {
        struct sigaction action {};
        action.sa_handler = handler;
        sigaction (s, &action, nullptr);
        sigaddset (&blocked, s);
    };

    for (const int s : { SIGTERM, SIGINT, SIGHUP })
        handle (s, requestStop);

    handle (SIGUSR1, pressButton);

    // With SIGPIPE ignored, a write to a closed stdout or to a hung-up terminal fails instead of
    // ending the process, and a closed stdout shows up as POLLERR or POLLHUP below.
    std::signal (SIGPIPE, SIG_IGN);
    // The mask from before blocking is kept in waiting, and ppoll installs it only for the length
    // of the wait.
    sigprocmask (SIG_BLOCK, &blocked, &waiting);

    const bool started = options.bootloader ? showBootloader() : plugIn (nullptr);

    if (! started)
        return 1;

    while (! stopRequested && ! hungUp)
    {
        auto now = Clock::now();
        // nextFlashCheck starts at the clock's epoch, so the first pass checks for a flash file at
        // once.
        auto wake = std::min (nextFlashCheck, line.nextWake (now));

        if (phase == Phase::rebooting)
            wake = std::min (wake, rebootEnds);

        if (options.statusLines && phase == Phase::serial && ! options.silent)
            wake = std::min (wake, nextStatus);

        // stdout is watched for errors only: when whoever reads the record of received lines
        // goes away (a pipe closed), the board is unplugged as if by SIGPIPE, and not orphaned.
        pollfd fds[2] = { { terminal ? terminal->getMaster() : -1, line.wantedEvents (now), 0 },
                          { STDOUT_FILENO, 0, 0 } };
        // A wake time 20 ms ahead gives 20,000,000 ns, or a timespec of {0, 20000000}. A wake time
        // already past is clamped to zero, so ppoll only polls.
        const auto wait = std::max (Clock::duration::zero(), wake - now);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (wait).count();
        timespec timeout { static_cast<time_t> (ns / 1'000'000'000), static_cast<long> (ns % 1'000'000'000) };

        // Its result is not looked at: a signal, readiness and a timeout all lead to the same
        // checks below. A master of -1, when there is no terminal, is ignored by poll.
        ppoll (fds, 2, &timeout, &waiting);

        if (stopRequested || (fds[1].revents & (POLLERR | POLLHUP)) != 0)
            break;

        // The button on the board: the module drops its line, and its boot loader waits to be
        // flashed.
        if (buttonPressed != 0)
        {
            buttonPressed = 0;

            // The button acts only on a running module; in the bootloader or rebooting phase the
            // press is cleared and dropped.
            if (phase == Phase::serial && ! showBootloader())
                return 1;
        }

        // The clock is read again because ppoll may have slept for the whole timeout.
        now = Clock::now();

        std::vector<std::string> lines;

        if (! line.pump (now, lines))
        {
            std::cerr << "module-sim: the line failed\n";
            break;
        }

        for (const auto& received : lines)
        {
            handleLine (received, now);

            if (hungUp)
                break;
        }

        if (hungUp)
            break;

        // No status is queued while earlier output is still waiting, so status lines never pile up
        // behind a slow line. The timer moves on either way.
        if (phase == Phase::serial && options.statusLines && ! options.silent && now >= nextStatus)
        {
            if (! line.hasPendingOutput())
                queueStatus (now);

            nextStatus = now + statusInterval;
        }

        if (phase == Phase::rebooting && now >= rebootEnds && ! finishReboot())
            return 1;

        if (now >= nextFlashCheck)
        {
            checkFlash (now);
            nextFlashCheck = now + flashPollInterval;
        }
    }

    unplug();
    return 0;
}

// Takes a terminal already opened by checkFlash, or opens one when it is given none. That includes
// a reboot whose early open failed.
bool Simulator::plugIn (std::unique_ptr<PseudoTerminal> opened)
{
    std::string error;

    if (opened == nullptr)
    {
        opened = std::make_unique<PseudoTerminal>();

        if (! opened->open (error))
        {
            std::cerr << "module-sim: " << error << "\n";
            return false;
        }
    }

    terminal = std::move (opened);
    line.attach (terminal->getMaster());
    phase = Phase::serial;
    // The first status goes out on the next pass after plugging in.
    nextStatus = Clock::now();

    if (! publish (terminal->getSlavePath()))
        return false;

    std::cerr << "module-sim: " << firmware.getIdentity().type << " firmware " << firmware.getIdentity().firmware
              << " on " << terminal->getSlavePath() << ", board " << board.getPath() << "\n";
    return true;
}

// The phase changes only once the board file, now without a serial path, has been written. On
// failure run exits with status 1.
bool Simulator::showBootloader()
{
    line.detach();
    terminal.reset(); // hangs up

    if (! publish ({}))
        return false;

    std::cerr << "module-sim: boot loader, board " << board.getPath() << "\n";
    phase = Phase::bootloader;
    return true;
}

bool Simulator::publish (const std::string& serialPath)
{
    std::string error;

    if (board.write (firmware.getIdentity(), serialPath, error))
        return true;

    std::cerr << "module-sim: " << error << "\n";
    return false;
}

void Simulator::unplug()
{
    line.detach();
    terminal.reset(); // hangs up
    nextTerminal.reset();
    board.remove();
}

void Simulator::handleLine (const std::string& received, Clock::time_point now)
{
    // std::endl flushes, so whoever reads stdout sees each line as it arrives.
    std::cout << received << std::endl;

    // With hangUpAfter 3, the third line is still echoed, but it never reaches the firmware.
    if (options.hangUpAfter > 0 && ++receivedLines >= options.hangUpAfter)
    {
        std::cerr << "module-sim: hanging up after " << receivedLines << " lines\n";
        hungUp = true;
        return;
    }

    // The firmware sees the line even when silent, so its state follows what was sent.
    const auto replies = firmware.handleLine (received);

    if (options.silent)
        return;

    // On a paced line the last byte of the line is only in once its time on the line is over.
    const auto due = std::max (now, line.lastByteEnd()) + std::chrono::milliseconds (options.replyDelayMs);

    // "!save 3" gives "#handled save". For "!ping", which has no space, npos minus 1 takes the
    // rest, giving "#handled ping".
    if (options.logLines && ! received.empty() && received[0] == '!')
        queueLine ("#handled " + received.substr (1, received.find (' ') - 1), due);

    // Status lines are queued ahead of the replies with the same due time.
    if (options.statusLines && ! replies.empty())
        queueStatus (due);

    for (const auto& reply : replies)
        queueLine (reply, due);
}

void Simulator::queueLine (const std::string& text, Clock::time_point due)
{
    if (! options.garbage)
    {
        line.send (text + "\n", due);
        return;
    }

    // Noise with bytes above 127 on a line of its own, then the line in two halves.
    line.send ("\x80\xff garbage \xfe\xc3(\x9f\r\n", due);
    // For "!ok", half is 1: "!" goes at due and "ok\n" 30 ms later.
    const auto half = text.size() / 2;
    line.send (text.substr (0, half), due);
    line.send (text.substr (half) + "\n", due + halfLinePause);
}

void Simulator::queueStatus (Clock::time_point due)
{
    // Each status goes through queueLine, so the garbage option applies to it too.
    for (const char* status : { "!cpu 12", "!audiomem 8", "!blocks 24" })
        queueLine (status, due);
}

void Simulator::checkFlash (Clock::time_point now)
{
    // A flash file is left in place during a reboot and is picked up once the board is back in
    // serial.
    if (phase == Phase::rebooting)
        return;

    std::ifstream in (board.getFlashPath());

    if (! in)
        return;

    std::stringstream text;
    text << in.rdbuf();
    in.close();
    // The file is deleted once read, so each flash request is carried out once.
    std::remove (board.getFlashPath().c_str());

    // Missing members keep what the module was.
    auto identity = firmware.getIdentity();
    JsonText::findString (text.str(), "type", identity.type);

    if (JsonText::findInt (text.str(), "firmware", identity.firmware))
        identity.version = SimOptions::versionForFirmware (identity.firmware);

    // With hello cleared, the new firmware greets by its own default.
    identity.hello.clear();
    std::cerr << "module-sim: flashing " << identity.type << " firmware " << identity.firmware << "\n";

    // The new line is opened before the old one closes, so it never gets the old line's name.
    nextTerminal = std::make_unique<PseudoTerminal>();
    std::string error;

    if (! nextTerminal->open (error))
    {
        std::cerr << "module-sim: " << error << "\n";
        nextTerminal.reset();
    }

    firmware.flash (identity);

    // The reboot is scheduled only if the board file could be written. Otherwise the phase stays
    // as it was.
    if (showBootloader())
    {
        phase = Phase::rebooting;
        rebootEnds = now + rebootTime;
    }
}

// A null nextTerminal makes plugIn open a fresh one.
bool Simulator::finishReboot()
{
    return plugIn (std::move (nextTerminal));
}
