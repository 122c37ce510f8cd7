#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tulo
{

/** The "LoadBank" worker: runs the job it was given, once per start. */
class LongRunningAction : public juce::Thread
{
public:
    using Job = std::function<void (LongRunningAction&)>;

    LongRunningAction();

    /** Tells the thread to exit and waits for it; the job goes after the thread has ended. */
    ~LongRunningAction() override;

    /** Only while the thread is not running. */
    void setJob (Job newJob);

    void run() override;

private:
    Job job;

    JUCE_DECLARE_NON_COPYABLE (LongRunningAction)
};

} // namespace tulo
