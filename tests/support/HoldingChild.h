#pragma once

#include "ForkedChild.h"

namespace tulo::test
{

/** Another program, as far as a test needs one: a forked child that runs a body (which takes a
    lock, or writes a file) and answers, then stays alive holding what the body took until it
    is ended, as a program killed by SIGKILL ends. It never outlives the test. With limits, it
    may run as another user.
*/
class HoldingChild
{
public:
    explicit HoldingChild (const std::function<std::string()>& body, ForkedChild::Limits limits = {});
    ~HoldingChild();

    /** What the body returned. */
    const std::string& getAnswer() const { return answer; }

    /** Kills it and waits for it: the kernel gives up what it held, and nothing else runs. */
    void end();

private:
    pid_t pid = -1;
    std::string answer;

    JUCE_DECLARE_NON_COPYABLE (HoldingChild)
};

} // namespace tulo::test
