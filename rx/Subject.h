#pragma once

#include "rx/Observable.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace rx::subjects
{

/** A hot stream that many can subscribe to. What is published reaches each subscriber
    synchronously, on the publishing thread, in the order of subscription; a subscriber
    sees only what is published after it subscribed.

    Publishing from several threads at once, and ending a subscription (even one's own)
    from inside a delivery, are both safe: each publish delivers to a snapshot of the
    subscribers taken under the lock, and skips those that have ended meanwhile.
*/
template <typename T>
class subject
{
public:
    subject() : state (std::make_shared<State>()) {}

    subscriber<T> get_subscriber() const
    {
        auto s = state;
        return subscriber<T> ([s] (const T& v) { publish (*s, [&v] (const subscriber<T>& out) { out.on_next (v); }); },
                              [s] (std::exception_ptr e) { finish (*s, e); },
                              [s] { finish (*s, nullptr); });
    }

    observable<T> get_observable() const
    {
        auto s = state;
        return observable<T> ([s] (const subscriber<T>& out) { add (s, out); });
    }

    bool has_observers() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return ! state->subscribers.empty();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::vector<subscriber<T>> subscribers;
        bool finished = false;
        std::exception_ptr error;
    };

    static void add (const std::shared_ptr<State>& s, const subscriber<T>& out)
    {
        bool finished = false;
        std::exception_ptr error;

        {
            const std::lock_guard<std::mutex> lock (s->mutex);
            finished = s->finished;
            error = s->error;

            if (! finished && out.is_subscribed())
                s->subscribers.push_back (out);
        }

        if (finished)
        {
            if (error != nullptr)
                out.on_error (error);
            else
                out.on_completed();

            return;
        }

        std::weak_ptr<State> weak = s;

        // The tear-down runs once the subscription has ended, so it drops every subscriber
        // that has ended by then. It must not hold the subscription itself: the subscription
        // keeps its tear-downs, and one that never ends would keep itself alive for ever.
        out.add ([weak]
        {
            if (auto locked = weak.lock())
            {
                const std::lock_guard<std::mutex> lock (locked->mutex);
                auto& list = locked->subscribers;
                list.erase (std::remove_if (list.begin(), list.end(),
                                            [] (const subscriber<T>& e) { return ! e.is_subscribed(); }),
                            list.end());
            }
        });
    }

    template <typename Deliver>
    static void publish (State& s, Deliver deliver)
    {
        std::vector<subscriber<T>> snapshot;

        {
            const std::lock_guard<std::mutex> lock (s.mutex);
            if (s.finished)
                return;
            snapshot = s.subscribers;
        }

        for (auto& out : snapshot)
            deliver (out);
    }

    static void finish (State& s, std::exception_ptr error)
    {
        std::vector<subscriber<T>> snapshot;

        {
            const std::lock_guard<std::mutex> lock (s.mutex);
            if (s.finished)
                return;
            s.finished = true;
            s.error = error;
            snapshot.swap (s.subscribers);
        }

        for (auto& out : snapshot)
        {
            if (error != nullptr)
                out.on_error (error);
            else
                out.on_completed();
        }
    }

    std::shared_ptr<State> state;
};

} // namespace rx::subjects
