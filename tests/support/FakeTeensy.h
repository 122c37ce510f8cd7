#pragma once

#include "FakeLoader.h"
#include "FakeSysfs.h"
#include "PseudoTerminal.h"

#include <atomic>
#include <thread>

/** A Teensy 3.2 on the fake bus at "1-2", serial number 124457 (listed as "1244570"), whose
    tty is a pseudo-terminal that the test plays. A thread of its own plays the board: when its
    tty is set to 134 baud it shows its boot loader at the same USB location, and once the
    loader has written an image it comes back on its tty. A loader that fails leaves it in its
    boot loader, as a real board stays.
*/
class FakeTeensy
{
public:
    struct Behaviour
    {
        bool rebootsOnRequest = true;
        bool comesBack = true;
        bool startsInBootLoader = false;
    };

    FakeTeensy (FakeSysfs& bus, const FakeLoader& loaderToWatch, Behaviour behaviourToUse);
    FakeTeensy (FakeSysfs& bus, const FakeLoader& loaderToWatch);
    ~FakeTeensy();

    juce::String getTtyPath() const { return pty.getSlavePath(); }

    /** The master side of its tty, where the test plays the module's firmware. */
    tulo::test::PseudoTerminal& getTerminal() { return pty; }

    /** Whether its tty was set to 134 baud, the request to start the boot loader. */
    bool sawBootLoaderRequest() const { return requested.load(); }

    static constexpr const char* name = "1-2";
    static constexpr juce::uint32 number = 124457;
    static constexpr const char* serial = "1244570";
    static constexpr const char* tag = "1244570-Teensy";

private:
    FakeSysfs& sysfs;
    const FakeLoader& loader;
    Behaviour behaviour;
    tulo::test::PseudoTerminal pty;
    int slave = -1;
    std::atomic<bool> requested { false }, stop { false };
    std::thread player;

    bool ttyAt134Baud() const;
    void play();

    JUCE_DECLARE_NON_COPYABLE (FakeTeensy)
};
