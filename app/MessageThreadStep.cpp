/*
 * Hands a worker's step to the message thread and blocks until it has run or the worker is told to
 * exit. A shared PendingStep, guarded by its mutex, lets the posted call and the waiting worker
 * agree on whether the step ran or was called off.
 */
#include "app/MessageThreadStep.h"

#include <mutex>

namespace tulo
{

namespace
{
struct PendingStep
{
    std::mutex mutex;
    std::function<void()> step;
    std::exception_ptr error;
    bool ran = false;
    bool calledOff = false;
    juce::WaitableEvent done;
};
}

bool MessageThreadStep::run (juce::Thread& worker, std::function<void()> step)
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        step();
        return true;
    }

    // Shared with the posted call, which may still run after this function has returned false.
    auto pending = std::make_shared<PendingStep>();
    pending->step = std::move (step);

    const auto posted = juce::MessageManager::callAsync ([pending]
    {
        const std::lock_guard<std::mutex> lock (pending->mutex);

        if (pending->calledOff)
            return;

        try
        {
            pending->step();
        }
        catch (...)
        {
            pending->error = std::current_exception();
        }

        pending->ran = true;
        pending->done.signal();
    });

    if (! posted)
        return false;

    // Waits in 20 ms slices so that an exit request is noticed.
    for (;;)
    {
        if (pending->done.wait (20))
            break;

        if (worker.threadShouldExit())
        {
            const std::lock_guard<std::mutex> lock (pending->mutex);

            // Under the lock the step has either run already or will see calledOff and skip
            // itself.
            if (! pending->ran)
            {
                pending->calledOff = true;
                return false;
            }

            break;
        }
    }

    const std::lock_guard<std::mutex> lock (pending->mutex);

    if (pending->error != nullptr)
        std::rethrow_exception (pending->error);

    return true;
}

} // namespace tulo
