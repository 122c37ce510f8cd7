#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rx
{

/** A handle on one running subscription. Copies share the same state: ending any copy ends
    them all. Ending runs the registered tear-downs once, on the calling thread; it is safe
    from inside a delivery and from several threads at once.
*/
class subscription
{
public:
    subscription() : state (std::make_shared<State>()) {}

    bool is_subscribed() const noexcept { return state->subscribed.load(); }

    /** Runs the tear-down when the subscription ends, or at once if it has already ended. */
    void add (std::function<void()> teardown) const
    {
        {
            const std::lock_guard<std::mutex> lock (state->mutex);

            if (state->subscribed.load())
            {
                state->teardowns.push_back (std::move (teardown));
                return;
            }
        }

        if (teardown)
            teardown();
    }

    void unsubscribe() const
    {
        std::vector<std::function<void()>> toRun;

        {
            const std::lock_guard<std::mutex> lock (state->mutex);

            if (! state->subscribed.exchange (false))
                return;

            toRun.swap (state->teardowns);
        }

        for (auto& teardown : toRun)
            if (teardown)
                teardown();
    }

    bool operator== (const subscription& other) const noexcept { return state == other.state; }
    bool operator!= (const subscription& other) const noexcept { return state != other.state; }

private:
    struct State
    {
        std::atomic<bool> subscribed { true };
        std::mutex mutex;
        std::vector<std::function<void()>> teardowns;
    };

    std::shared_ptr<State> state;
};

/** RxCpp's name for the handle that subscribe() returns. */
using composite_subscription = subscription;

} // namespace rx
