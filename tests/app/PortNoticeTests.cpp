// A module whose serial port does not open: tried again for a moment, then the window's notice
// says why; unplugging it takes the notice away. The holder of the port is another program
// (flock), as when a terminal program has the module's port open.
#include "LogWatcher.h"
#include "PseudoTerminal.h"
#include "RackFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using tulo::ConnectionState;
using tulo::PortNotice;

namespace
{
/** Another program that holds the port's lock until it is released. */
class OtherProgram
{
public:
    explicit OtherProgram (const juce::String& port)
        : path (port)
    {
        // --no-fork: the program that holds the lock is the one that is ended below.
        started = holder.start (juce::StringArray { "/usr/bin/flock", "--exclusive", "--nonblock", "--no-fork", path, "sleep", "60" }, 0)
               && tulo::test::waitUntil ([this] { return isHeld(); }, 5000);
    }

    ~OtherProgram() { release(); }

    void release()
    {
        holder.kill();
        holder.waitForProcessToFinish (5000);
    }

    bool holdsThePort() const { return started; }

private:
    juce::String path;
    juce::ChildProcess holder;
    bool started = false;

    bool isHeld() const
    {
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOCTTY | O_NONBLOCK);

        if (fd < 0)
            return false;

        const bool locked = ::flock (fd, LOCK_EX | LOCK_NB) != 0;
        ::close (fd);
        return locked;
    }
};

struct PortNotices : public RackFixture
{
    void SetUp() override
    {
        if (! juce::File ("/usr/bin/flock").existsAsFile())
            GTEST_SKIP() << "no flock program";
    }

    void startProgramAndWatch()
    {
        startProgram();
        actions->appModel.portNotice.getObservable().subscribe ([this] (const juce::String& text) { notices.add (text); });
    }

    juce::StringArray notices;
};
} // namespace

TEST_F (PortNotices, APortHeldByAnotherProgramIsToldAfterTheRetriesAndGoesWithTheBoard)
{
    auto& sim = plugIn ("71");
    const auto port = sim.waitForSerialPath();
    OtherProgram other (port);
    ASSERT_TRUE (other.holdsThePort());
    const tulo::test::LogWatcher log;

    startProgramAndWatch();
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (pumpUntil ([&] { return ! notices.isEmpty(); }, 10000));
    const auto toldAfter = juce::Time::getMillisecondCounter() - start;

    EXPECT_EQ (notices, juce::StringArray ({ "The module's port " + port + " is in use by another program: close it, then unplug and replug the module." }));
    EXPECT_EQ (actions->appModel.portNotice.getText(), notices[0]);
    EXPECT_TRUE (log.contains ("AppModel::" + notices[0]));
    EXPECT_GE (log.countLinesStartingWith ("AppModel::Port of " + sim.getLocation() + " did not open; trying again"), 3);
    EXPECT_GE (toldAfter, (juce::uint32) PortNotice::retryWindowMs);
    EXPECT_FALSE (actions->appModel.hasModules());
    EXPECT_EQ (actions->getCurrentView(), tulo::ViewId::noModules);

    sim.unplug();
    ASSERT_TRUE (pumpUntil ([&] { return notices.size() == 2; }, 5000));
    EXPECT_EQ (notices[1], "");
}

TEST_F (PortNotices, APortThatIsFreedWithinTheRetriesConnectsAndNothingIsTold)
{
    auto& sim = plugIn ("72");
    OtherProgram other (sim.waitForSerialPath());
    ASSERT_TRUE (other.holdsThePort());
    const tulo::test::LogWatcher log;

    startProgramAndWatch();
    ASSERT_TRUE (pumpUntil ([&] { return log.getText().contains ("did not open; trying again"); }, 10000));
    other.release();

    ASSERT_TRUE (waitForState ("72", ConnectionState::connected));
    pump (PortNotice::retryWindowMs);
    EXPECT_TRUE (notices.isEmpty());
    EXPECT_EQ (actions->appModel.portNotice.getText(), "");
}
