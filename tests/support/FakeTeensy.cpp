/*
 * Plays one Teensy on a thread of its own. The constructor lists it as running, with its tty
 * linked to the pseudo-terminal's slave, optionally switches it to its boot loader at once, then
 * opens the slave so the thread can read the baud rate set on the line. play() polls every 5 ms: a
 * 134 baud setting is taken as the boot loader request, and a flash by the watched loader brings
 * the board back.
 */
#include "FakeTeensy.h"

#include <chrono>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

FakeTeensy::FakeTeensy (FakeSysfs& bus, const FakeLoader& loaderToWatch, Behaviour behaviourToUse)
    : sysfs (bus), loader (loaderToWatch), behaviour (behaviourToUse)
{
    sysfs.addRunningTeensy (name, number, "ttyACM0", pty.getSlavePath());

    if (behaviour.startsInBootLoader)
        sysfs.showBootLoader (name, number);

    // Opened before the thread starts, since play() reads the line settings through this handle;
    // if the open fails, slave stays negative and no request is ever seen.
    slave = ::open (pty.getSlavePath().toRawUTF8(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    player = std::thread ([this] { play(); });
}

FakeTeensy::FakeTeensy (FakeSysfs& bus, const FakeLoader& loaderToWatch)
    : FakeTeensy (bus, loaderToWatch, Behaviour {})
{
}

FakeTeensy::~FakeTeensy()
{
    // The thread is stopped and joined before the slave is closed, because play() may still be
    // reading through it.
    stop = true;
    player.join();

    if (slave >= 0)
        ::close (slave);
}

bool FakeTeensy::ttyAt134Baud() const
{
    termios line {};
    return slave >= 0 && ::tcgetattr (slave, &line) == 0 && ::cfgetospeed (&line) == B134;
}

void FakeTeensy::play()
{
    bool inLoader = behaviour.startsInBootLoader, back = false;

    while (! stop)
    {
        // requested is set only once, so a second 134 baud setting does nothing.
        if (! requested && ttyAt134Baud())
        {
            requested = true;

            if (behaviour.rebootsOnRequest)
            {
                sysfs.showBootLoader (name, number);
                inLoader = true;
            }
        }

        // back keeps the board from being shown as running more than once. A loader that never
        // flashes leaves it in its boot loader.
        if (inLoader && ! back && behaviour.comesBack && loader.hasFlashed())
        {
            sysfs.showRunning (name, number, "ttyACM0");
            back = true;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
