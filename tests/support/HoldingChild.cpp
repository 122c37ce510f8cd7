/*
 * Starts a holding child and reads its answer at once; the read returns when the child closes its
 * pipe, though the child lives on. end() kills and reaps it.
 */
#include "HoldingChild.h"

#include <csignal>
#include <sys/wait.h>

namespace tulo::test
{

HoldingChild::HoldingChild (const std::function<std::string()>& body, ForkedChild::Limits limits)
{
    int answerHandle = -1;
    pid = ForkedChild::start (body, limits, true, answerHandle);

    if (pid > 0)
        answer = ForkedChild::readAnswer (answerHandle);
}

HoldingChild::~HoldingChild()
{
    end();
}

void HoldingChild::end()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    // Reset so that a second end(), or the destructor after end(), does nothing.
    pid = -1;
}

} // namespace tulo::test
