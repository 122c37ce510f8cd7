#pragma once

#include "rx/Subscriber.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace rx
{

/** A stream of values that runs when subscribed. Delivery is synchronous, on the thread
    that produces each value; the operators keep it that way.

    Only the operators that this program uses are here: map, filter, scan, take_while and
    concat, with just() in rx::sources.
*/
template <typename T>
class observable
{
public:
    using value_type = T;
    using OnSubscribe = std::function<void (const subscriber<T>&)>;

    explicit observable (OnSubscribe onSubscribeToUse) : onSubscribe (std::move (onSubscribeToUse)) {}

    subscription subscribe (const subscriber<T>& s) const
    {
        onSubscribe (s);
        return s.get_subscription();
    }

    subscription subscribe (typename subscriber<T>::OnNext next,
                            typename subscriber<T>::OnError error = {},
                            typename subscriber<T>::OnCompleted completed = {}) const
    {
        return subscribe (subscriber<T> (std::move (next), std::move (error), std::move (completed)));
    }

    template <typename F>
    auto map (F f) const
    {
        using R = std::decay_t<std::invoke_result_t<F, const T&>>;
        auto source = *this;

        return observable<R> ([source, f] (const subscriber<R>& out)
        {
            source.subscribe (upstream (out, [out, f] (const T& v) { out.on_next (f (v)); }));
        });
    }

    template <typename Predicate>
    observable<T> filter (Predicate keep) const
    {
        auto source = *this;

        return observable<T> ([source, keep] (const subscriber<T>& out)
        {
            source.subscribe (upstream (out, [out, keep] (const T& v)
            {
                if (keep (v))
                    out.on_next (v);
            }));
        });
    }

    /** Each value folds into the accumulator, whose new value is delivered; every
        subscription starts again from the seed.
    */
    template <typename S, typename F>
    observable<S> scan (S seed, F accumulate) const
    {
        auto source = *this;

        return observable<S> ([source, seed, accumulate] (const subscriber<S>& out)
        {
            auto acc = std::make_shared<S> (seed);
            source.subscribe (upstream (out, [out, acc, accumulate] (const T& v)
            {
                *acc = accumulate (*acc, v);
                out.on_next (*acc);
            }));
        });
    }

    /** Passes values while the predicate holds; the first that fails it completes the stream. */
    template <typename Predicate>
    observable<T> take_while (Predicate holds) const
    {
        auto source = *this;

        return observable<T> ([source, holds] (const subscriber<T>& out)
        {
            source.subscribe (upstream (out, [out, holds] (const T& v)
            {
                if (holds (v))
                    out.on_next (v);
                else
                    out.on_completed();
            }));
        });
    }

    /** This stream's values, then, once it has completed, those of the next one. */
    observable<T> concat (observable<T> next) const
    {
        auto source = *this;

        return observable<T> ([source, next] (const subscriber<T>& out)
        {
            auto forward = [out] (const T& v) { out.on_next (v); };

            source.subscribe (upstream (out, forward, [out, next, forward]
            {
                next.subscribe (upstream (out, forward));
            }));
        });
    }

private:
    /** A subscriber to the source, on a lifetime of its own that ends with the downstream
        one. Errors pass straight through; completion too, unless the caller says otherwise.
    */
    template <typename R, typename Next>
    static subscriber<T> upstream (const subscriber<R>& out, Next next,
                                   std::function<void()> completed = {})
    {
        subscription inner;
        out.add ([inner] { inner.unsubscribe(); });

        if (! completed)
            completed = [out] { out.on_completed(); };

        return subscriber<T> (std::move (next),
                              [out] (std::exception_ptr e) { out.on_error (e); },
                              std::move (completed),
                              inner);
    }

    template <typename> friend class observable;

    OnSubscribe onSubscribe;
};

namespace sources
{
    /** One value, then completion. */
    template <typename T>
    observable<std::decay_t<T>> just (T value)
    {
        using V = std::decay_t<T>;
        return observable<V> ([value] (const subscriber<V>& out)
        {
            out.on_next (value);
            out.on_completed();
        });
    }
} // namespace sources

} // namespace rx
