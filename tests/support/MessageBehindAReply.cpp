#include "MessageBehindAReply.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
/** A descriptor of the test's own, closed when it goes. */
struct Descriptor
{
    explicit Descriptor (int fdToOwn) : fd (fdToOwn) {}
    ~Descriptor() { if (fd >= 0) ::close (fd); }

    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int fd;
};

/** The program's descriptor, duplicated into this process (the same socket, the same data). */
Descriptor duplicateFrom (pid_t pid, int fd)
{
    // By system call: glibc 2.36 declares its wrappers without C linkage.
    const Descriptor process ((int) ::syscall (SYS_pidfd_open, pid, 0));
    return Descriptor (process.fd >= 0 ? (int) ::syscall (SYS_pidfd_getfd, process.fd, fd, 0) : -1);
}

/** What waits on the socket to be read, left there for its reader. */
std::string peek (int socket)
{
    std::string data (1 << 16, '\0');
    const auto count = ::recv (socket, data.data(), data.size(), MSG_PEEK | MSG_DONTWAIT);
    data.resize (count > 0 ? (size_t) count : 0);
    return data;
}

juce::uint32 wordAt (const std::string& data, size_t offset)
{
    juce::uint32 word = 0;
    std::memcpy (&word, data.data() + offset, sizeof (word)); // the client's byte order: this machine's
    return word;
}

/** Walks what the server sent: replies and generic events carry their length, all else is 32
    bytes. Stops when the visitor returns true; returns whether it did.
*/
template <typename Visitor>
bool findUnit (const std::string& data, Visitor visit)
{
    for (size_t offset = 0; offset + 32 <= data.size();)
    {
        const auto type = (unsigned char) data[offset] & 0x7f;

        if (visit (type, offset))
            return true;

        offset += 32 + (type == 1 || type == GenericEvent ? 4 * (size_t) wordAt (data, offset + 4) : 0);
    }

    return false;
}

bool holdsReply (const std::string& data)
{
    return findUnit (data, [] (int type, size_t) { return type == 1; });
}

bool holdsClientMessage (const std::string& data, Atom messageType)
{
    return findUnit (data, [&] (int type, size_t offset) { return type == ClientMessage && wordAt (data, offset + 8) == messageType; });
}

/** The system call that the program's main thread waits in, with its arguments; empty when it
    runs.
*/
std::vector<unsigned long long> systemCallOf (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/syscall");
    std::vector<unsigned long long> call;

    for (std::string word; file >> word && word != "running";)
        call.push_back (std::stoull (word, nullptr, 0));

    return call;
}

/** The descriptor that the program's main thread waits on for a reply: Xlib waits in poll() on
    its one connection, for reading, without a time limit (JUCE's loop polls several
    descriptors with one); -1 when it waits for nothing of the kind.
*/
int descriptorAwaitingReply (pid_t pid)
{
    const auto call = systemCallOf (pid);

    if (call.size() < 4 || call[2] != 1)
        return -1;

   #ifdef SYS_poll
    const auto withoutTimeLimit = call[0] == SYS_poll && (int) call[3] == -1;
   #else
    const auto withoutTimeLimit = false;
   #endif

    if (! withoutTimeLimit && ! (call[0] == SYS_ppoll && call[3] == 0))
        return -1;

    pollfd awaited {};
    const Descriptor memory (::open (("/proc/" + std::to_string (pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));

    if (memory.fd < 0 || ::pread (memory.fd, &awaited, sizeof (awaited), (off_t) call[1]) != (ssize_t) sizeof (awaited))
        return -1;

    return awaited.events == POLLIN ? awaited.fd : -1;
}

char stateOf (pid_t pid)
{
    std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (file, line);
    const auto name = line.rfind (')');
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

bool waitUntil (juce::uint32 until, const std::function<bool()>& condition)
{
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}
} // namespace

MessageBehindAReply::MessageBehindAReply (XvfbSession& x, pid_t programToUse, Window window, XEvent message, int boundMs)
    : display (x.getDisplay()), program (programToUse)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    const auto connection = findWindowsConnection (window, until);

    while (connection >= 0 && ! deliver (connection, window, message, until))
    {
        if (juce::Time::getMillisecondCounter() > until)
        {
            problem = "the program waited for replies on its other connection only";
            break;
        }
    }
}

MessageBehindAReply::~MessageBehindAReply()
{
    resume();
    ungrab();
}

void MessageBehindAReply::grab()
{
    if (! std::exchange (grabbed, true))
    {
        XGrabServer (display);
        XSync (display, False);
    }
}

void MessageBehindAReply::ungrab()
{
    if (std::exchange (grabbed, false))
    {
        XUngrabServer (display);
        XSync (display, False);
    }
}

void MessageBehindAReply::stop()
{
    stopped = ::kill (program, SIGSTOP) == 0 && waitUntil (juce::Time::getMillisecondCounter() + 5000, [this] { return stateOf (program) == 'T'; });

    if (! stopped)
        problem = "the program did not stop";
}

void MessageBehindAReply::resume()
{
    if (std::exchange (stopped, false))
        ::kill (program, SIGCONT);
}

int MessageBehindAReply::findWindowsConnection (Window window, juce::uint32 until)
{
    stop();

    if (! stopped)
        return -1;

    std::vector<std::pair<int, Descriptor>> sockets;

    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (program) + "/fd", error))
    {
        if (std::filesystem::read_symlink (entry.path(), error).string().rfind ("socket:", 0) == 0)
        {
            const auto fd = std::stoi (entry.path().filename().string());
            sockets.emplace_back (fd, duplicateFrom (program, fd));
        }
    }

    const auto probe = XInternAtom (display, "TULO_TEST_PROBE", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = probe;
    event.xclient.format = 32;

    {
        const XvfbSession::ScopedVanishingWindowsAllowed guard (display);
        XSendEvent (display, window, False, NoEventMask, &event);
    }

    int found = -1;
    waitUntil (until, [&]
    {
        for (const auto& [fd, socket] : sockets)
            if (holdsClientMessage (peek (socket.fd), probe))
                found = fd;

        return found >= 0;
    });

    // It takes the probe, which means nothing to it, and goes on.
    resume();

    if (found < 0)
        problem = "the window's connection is not the program's";

    return found;
}

bool MessageBehindAReply::deliver (int connection, Window window, XEvent& message, juce::uint32 until)
{
    grab();

    int awaited = -1;

    if (! waitUntil (until, [&] { return (awaited = descriptorAwaitingReply (program)) >= 0; }))
    {
        problem = "the program asked the server nothing";
        return true;
    }

    if (awaited != connection)
    {
        // A request on another connection of the program's: let it have its reply, and wait
        // for the next one.
        ungrab();
        juce::Thread::sleep (5);
        return false;
    }

    stop();
    const auto socket = duplicateFrom (program, connection);
    ungrab();

    if (! stopped)
        return true;

    if (socket.fd < 0 || ! waitUntil (until, [&] { return holdsReply (peek (socket.fd)); }))
    {
        problem = "no reply reached the program";
        return true;
    }

    {
        const XvfbSession::ScopedVanishingWindowsAllowed guard (display);
        XSendEvent (display, window, False, NoEventMask, &message);
    }

    if (! waitUntil (until, [&] { return holdsClientMessage (peek (socket.fd), message.xclient.message_type); }))
    {
        problem = "the message did not follow the reply";
        return true;
    }

    grab();
    resume();
    return true;
}
