/*
 * Pairs the three callbacks, held in one shared block, with a subscription that decides whether
 * they may still run; copies share both. on_error and on_completed end the subscription first,
 * which runs its tear-downs, and only then call their callback. Any on_next made during or after
 * that call is dropped.
 */
#pragma once

#include "rx/Subscription.h"

#include <exception>
#include <functional>
#include <memory>

namespace rx
{

/** The receiving end of a stream: three callbacks and the subscription that guards them.
    Nothing is delivered once the subscription has ended; an error or a completion ends it.
*/
template <typename T>
class subscriber
{
public:
    using OnNext = std::function<void (const T&)>;
    using OnError = std::function<void (std::exception_ptr)>;
    using OnCompleted = std::function<void()>;

    // Without a subscription passed in, each subscriber gets a fresh one; passing one in ties its
    // ending to every other holder of that handle.
    subscriber (OnNext next, OnError error = {}, OnCompleted completed = {},
                subscription lifetimeToUse = subscription())
        : callbacks (std::make_shared<Callbacks> (Callbacks { std::move (next), std::move (error), std::move (completed) })),
          lifetime (std::move (lifetimeToUse))
    {
    }

    void on_next (const T& value) const
    {
        if (lifetime.is_subscribed() && callbacks->next)
            callbacks->next (value);
    }

    void on_error (std::exception_ptr error) const
    {
        if (! lifetime.is_subscribed())
            return;

        // Copied before ending: the tear-downs may destroy the subscriber this is called on, and
        // the copy keeps the callbacks alive for the call below.
        auto keep = callbacks;
        lifetime.unsubscribe();

        if (keep->error)
            keep->error (error);
    }

    void on_completed() const
    {
        if (! lifetime.is_subscribed())
            return;

        auto keep = callbacks;
        lifetime.unsubscribe();

        if (keep->completed)
            keep->completed();
    }

    bool is_subscribed() const noexcept { return lifetime.is_subscribed(); }
    const subscription& get_subscription() const noexcept { return lifetime; }
    void add (std::function<void()> teardown) const { lifetime.add (std::move (teardown)); }
    void unsubscribe() const { lifetime.unsubscribe(); }

private:
    struct Callbacks
    {
        OnNext next;
        OnError error;
        OnCompleted completed;
    };

    std::shared_ptr<Callbacks> callbacks;
    subscription lifetime;
};

} // namespace rx
