/*
 * Opens a pseudo-terminal pair and keeps the master for the simulator. open first closes any
 * earlier pair. It then gets a nonblocking master, grants and unlocks it, records the slave's
 * name, opens the slave itself and sets both ends raw at 19200 baud. close releases both
 * descriptors and forgets the path, and the destructor does the same.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open (std::string& error)
{
    close();

    // With O_NONBLOCK, a read with nothing waiting returns EAGAIN instead of blocking the poll
    // loop.
    master = posix_openpt (O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    if (master < 0 || grantpt (master) != 0 || unlockpt (master) != 0)
    {
        error = std::string ("cannot open a pseudo-terminal: ") + std::strerror (errno);
        close();
        return false;
    }

    char name[128] = {};

    if (ptsname_r (master, name, sizeof (name)) != 0)
    {
        error = std::string ("cannot name the pseudo-terminal: ") + std::strerror (errno);
        close();
        return false;
    }

    slavePath = name;
    // If this open fails, slaveKeeper stays negative, the mode loop skips it, and open still
    // reports success.
    slaveKeeper = ::open (name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

    // Raw both ways, so that no echo or line editing reaches either side before the
    // application sets its own mode.
    for (const int fd : { slaveKeeper, master })
    {
        termios mode {};

        if (fd >= 0 && tcgetattr (fd, &mode) == 0)
        {
            cfmakeraw (&mode);
            cfsetspeed (&mode, B19200);
            tcsetattr (fd, TCSANOW, &mode);
        }
    }

    return true;
}

void PseudoTerminal::close()
{
    if (slaveKeeper >= 0)
        ::close (slaveKeeper);

    if (master >= 0)
        ::close (master);

    // Resetting to -1 lets close run twice without closing a descriptor number again.
    slaveKeeper = -1;
    master = -1;
    slavePath.clear();
}
