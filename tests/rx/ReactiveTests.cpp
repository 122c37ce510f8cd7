/*
 * Tests the rx subjects and operators by building a subject or behavior in each test and
 * collecting what reaches its subscribers into local vectors captured by reference. The order of
 * subscribe, unsubscribe and on_next calls is what each expectation checks. A subject delivers
 * only to those subscribed at the moment of the call, in subscription order, and survives
 * subscriptions ending mid-delivery or on other threads. A behavior first replays its current
 * value. Operator chains run afresh for each subscriber and give up their source when they end.
 */
#include "rx/Behavior.h"
#include "rx/Subject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using rx::subjects::behavior;
using rx::subjects::subject;

TEST (Subject, DeliversInSubscriptionOrderOnlyWhatComesAfterSubscribing)
{
    subject<int> s;
    std::vector<std::string> seen;

    // This 0 goes out before anyone subscribes, so neither a nor b ever sees it: a subject keeps
    // nothing for later subscribers.
    s.get_subscriber().on_next (0);
    s.get_observable().subscribe ([&] (int v) { seen.push_back ("a" + std::to_string (v)); });
    s.get_observable().subscribe ([&] (int v) { seen.push_back ("b" + std::to_string (v)); });
    s.get_subscriber().on_next (1);
    s.get_subscriber().on_next (2);

    EXPECT_EQ (seen, (std::vector<std::string> { "a1", "b1", "a2", "b2" }));
}

TEST (Subject, EndedSubscriptionReceivesNothingMore)
{
    subject<int> s;
    std::vector<int> seen;

    auto sub = s.get_observable().subscribe ([&] (int v) { seen.push_back (v); });
    s.get_subscriber().on_next (1);
    sub.unsubscribe();
    s.get_subscriber().on_next (2);

    EXPECT_EQ (seen, std::vector<int> { 1 });
    // After unsubscribe both sides agree: the handle reports itself ended and the subject holds no
    // observer.
    EXPECT_FALSE (sub.is_subscribed());
    EXPECT_FALSE (s.has_observers());
}

TEST (Subject, SubscriberMayEndItsOwnAndOthersSubscriptionsDuringDelivery)
{
    subject<int> s;
    std::vector<std::string> seen;
    rx::subscription first, second;

    first = s.get_observable().subscribe ([&] (int v)
    {
        seen.push_back ("first" + std::to_string (v));
        // While 1 is being delivered, first ends itself and second before second's turn comes. So
        // second gets nothing at all, while third still receives both 1 and 2 from the same walk
        // of the observer list.
        first.unsubscribe();
        second.unsubscribe();
    });
    second = s.get_observable().subscribe ([&] (int v) { seen.push_back ("second" + std::to_string (v)); });
    auto third = s.get_observable().subscribe ([&] (int v) { seen.push_back ("third" + std::to_string (v)); });

    s.get_subscriber().on_next (1);
    s.get_subscriber().on_next (2);

    EXPECT_EQ (seen, (std::vector<std::string> { "first1", "third1", "third2" }));
}

TEST (Subject, PublishingFromTwoThreadsWhileSubscribingAndEndingIsSafe)
{
    subject<int> s;
    std::atomic<int> total { 0 };
    // counter stays subscribed throughout while churn's subscriptions come and go. The total must
    // be exactly 2 x 5000 = 10000, so no value is lost or counted twice as the observer list
    // changes. The counter is atomic because both publishing threads call the same callback.
    auto counter = s.get_observable().subscribe ([&] (int) { ++total; });

    auto publish = [&]
    {
        for (int i = 0; i < 5000; ++i)
            s.get_subscriber().on_next (i);
    };

    std::thread a (publish), b (publish);
    std::thread churn ([&]
    {
        for (int i = 0; i < 2000; ++i)
            s.get_observable().subscribe ([] (int) {}).unsubscribe();
    });

    a.join();
    b.join();
    churn.join();

    EXPECT_EQ (total.load(), 10000);
    counter.unsubscribe();
}

TEST (Subject, CompletionAndErrorReachSubscribersAndLaterOnes)
{
    subject<int> s;
    bool completed = false, lateCompleted = false;

    s.get_observable().subscribe ([] (int) {}, {}, [&] { completed = true; });
    s.get_subscriber().on_completed();
    // This subscriber arrives after on_completed, yet its completion handler still runs, at once.
    s.get_observable().subscribe ([] (int) {}, {}, [&] { lateCompleted = true; });

    EXPECT_TRUE (completed);
    EXPECT_TRUE (lateCompleted);

    subject<int> failing;
    std::string message;
    failing.get_observable().subscribe ([] (int) {}, [&] (std::exception_ptr e)
    {
        // The error arrives as a std::exception_ptr; rethrowing it is how its message is read
        // back.
        try { std::rethrow_exception (e); }
        catch (const std::exception& x) { message = x.what(); }
    });
    failing.get_subscriber().on_error (std::make_exception_ptr (std::runtime_error ("broken")));

    EXPECT_EQ (message, "broken");
}

TEST (Behavior, ReplaysCurrentValueToEachNewSubscriberThenFollows)
{
    behavior<int> b (0);
    std::vector<int> first, second;

    b.get_observable().subscribe ([&] (int v) { first.push_back (v); });
    b.get_subscriber().on_next (1);
    // second subscribes after 1 became current, so its first value is 1, not the initial 0.
    b.get_observable().subscribe ([&] (int v) { second.push_back (v); });
    b.get_subscriber().on_next (2);

    EXPECT_EQ (first, (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (second, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (b.get_value(), 2);
}

TEST (Behavior, SubscriptionEndedDuringReplayReceivesNothingMore)
{
    behavior<int> b (7);
    std::vector<int> seen;
    rx::subscription lifetime;

    // Passing lifetime into the subscriber ties it to that subscription. The replay of 7 runs
    // inside subscribe and ends it there, so the later 8 never arrives.
    b.get_observable().subscribe (rx::subscriber<int> ([&] (int v)
    {
        seen.push_back (v);
        lifetime.unsubscribe();
    }, {}, {}, lifetime));
    b.get_subscriber().on_next (8);

    EXPECT_EQ (seen, std::vector<int> { 7 });
}

TEST (Operators, JustConcatFilterScanTakeWhileMap)
{
    std::vector<std::string> seen;
    bool completed = false;

    // Trace: concat yields 1 2 3 4 and filter drops 2. scan from 0 gives 1, 4, 8. take_while fails
    // on 8, so it completes without passing 8 on.
    rx::sources::just (1)
        .concat (rx::sources::just (2))
        .concat (rx::sources::just (3))
        .concat (rx::sources::just (4))
        .filter ([] (int v) { return v != 2; })           // 1 3 4
        .scan (0, [] (int acc, int v) { return acc + v; }) // 1 4 8
        .take_while ([] (int sum) { return sum < 8; })     // 1 4, then completes
        .map ([] (int v) { return std::to_string (v); })
        .subscribe ([&] (const std::string& v) { seen.push_back (v); }, {}, [&] { completed = true; });

    EXPECT_EQ (seen, (std::vector<std::string> { "1", "4" }));
    EXPECT_TRUE (completed);
}

TEST (Operators, ChainOnSubjectEndsWithItsSubscriptionAndScanStartsAgainPerSubscriber)
{
    subject<int> s;
    std::vector<int> a, b;
    // counted only describes a chain; each subscribe starts its own scan from 0. a counts 10 and
    // 20 as 1 and 2. b, joining later, counts 20 and 30 as 1 and 2.
    auto counted = s.get_observable().scan (0, [] (int n, int) { return n + 1; });

    auto subA = counted.subscribe ([&] (int n) { a.push_back (n); });
    s.get_subscriber().on_next (10);
    auto subB = counted.subscribe ([&] (int n) { b.push_back (n); });
    s.get_subscriber().on_next (20);
    subA.unsubscribe();
    s.get_subscriber().on_next (30);

    EXPECT_EQ (a, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (b, (std::vector<int> { 1, 2 }));
    subB.unsubscribe();
    // With both chain subscriptions ended the subject has no observers, so each chain's inner
    // subscription ends with its outer one.
    EXPECT_FALSE (s.has_observers());
}

TEST (Operators, TakeWhileCompletionReleasesTheSource)
{
    subject<int> s;
    std::vector<int> seen;
    bool completed = false;

    s.get_observable()
        .take_while ([] (int v) { return v < 3; })
        .subscribe ([&] (int v) { seen.push_back (v); }, {}, [&] { completed = true; });

    // 3 fails the predicate: take_while completes and leaves the subject, so 4 goes nowhere and s
    // ends with no observers.
    for (int v : { 1, 2, 3, 4 })
        s.get_subscriber().on_next (v);

    EXPECT_EQ (seen, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE (completed);
    EXPECT_FALSE (s.has_observers());
}
