/*
 * Keeps the latest value in a shared state, under its own mutex, next to a subject that carries
 * later values. Publishing through get_subscriber stores the value under the lock, then passes it
 * on to the subject. get_observable reads the stored value under the lock, delivers it to the new
 * subscriber, then subscribes it to the subject. Copies of a behavior, and every subscriber and
 * observable made from it, share that one state.
 */
#pragma once

#include "rx/Subject.h"

namespace rx::subjects
{

/** A subject that holds a current value: a new subscriber receives it at once, then
    everything published later.
*/
template <typename T>
class behavior
{
public:
    explicit behavior (T initial) : state (std::make_shared<State> (std::move (initial))) {}

    T get_value() const
    {
        const std::lock_guard<std::mutex> lock (state->valueMutex);
        return state->value;
    }

    subscriber<T> get_subscriber() const
    {
        auto s = state;
        auto inner = s->values.get_subscriber();

        return subscriber<T> ([s, inner] (const T& v)
                              {
                                  {
                                      // The lock ends before on_next, so a subscriber that calls
                                      // get_value during the delivery does not wait on the mutex
                                      // this thread already holds.
                                      const std::lock_guard<std::mutex> lock (s->valueMutex);
                                      s->value = v;
                                  }
                                  inner.on_next (v);
                              },
                              [inner] (std::exception_ptr e) { inner.on_error (e); },
                              [inner] { inner.on_completed(); });
    }

    observable<T> get_observable() const
    {
        auto s = state;
        return observable<T> ([s] (const subscriber<T>& out)
        {
            const T current = [&s]
            {
                const std::lock_guard<std::mutex> lock (s->valueMutex);
                return s->value;
            }();

            // Replay first, then listen: the subscriber sees the current value before any later one.
            out.on_next (current);
            s->values.get_observable().subscribe (out);
        });
    }

    bool has_observers() const { return state->values.has_observers(); }

private:
    struct State
    {
        explicit State (T initial) : value (std::move (initial)) {}

        std::mutex valueMutex;
        T value;
        subject<T> values;
    };

    std::shared_ptr<State> state;
};

} // namespace rx::subjects
