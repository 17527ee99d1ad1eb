/*
 * Pins down how vnt::smart_ptr_observable stores, calls and drops listeners held by shared or weak
 * pointers. Tests subscribe listeners named by a letter, and order() turns one notification into a
 * string of those letters, so sequence, repeats and gaps show up in a single comparison. A
 * notification also cleans up: it drops empty and expired elements, which is why some tests notify
 * before asking empty(). The threaded tests deal with notifications that run together and with
 * unsubscribe waiting for a running one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "vnt/utils/observable.hpp"

namespace {

using namespace std::chrono_literals;

struct listener {
    explicit listener(char name) : name(name) {}
    char name;
};

using shared_set = vnt::smart_ptr_observable<std::shared_ptr<listener>>;

// Makes one full notification, so besides reading the order it also drops dead elements from the
// set.
std::string order(shared_set& set) {
    std::string called;
    set.notify_call([&](listener& l) { called += l.name; });
    return called;
}

class observable_test : public ::testing::Test {
protected:
    std::shared_ptr<listener> a = std::make_shared<listener>('A');
    std::shared_ptr<listener> b = std::make_shared<listener>('B');
    shared_set set;
};

TEST_F(observable_test, keeps_subscription_order_and_repeats) {
    set.subscribe(a);
    set.subscribe(a);
    set.subscribe(b);
    EXPECT_EQ(order(set), "AAB");
    // Takes out one of the two A entries; each subscription needs its own unsubscribe.
    set.unsubscribe(a);
    EXPECT_EQ(order(set), "AB");
}

TEST_F(observable_test, unsubscribe_removes_the_first_element_of_the_same_object) {
    set.subscribe(b);
    set.subscribe(a);
    set.subscribe(b);
    // Another control block for the same object: an aliasing pointer owning something else.
    auto other_owner = std::make_shared<int>(0);
    // The alias points at b but shares ownership of an unrelated int, so only a comparison by
    // address finds it. Removing the first match from B A B leaves "AB"; removing the last would
    // leave "BA".
    std::shared_ptr<listener> alias(other_owner, b.get());
    set.unsubscribe(alias);
    EXPECT_EQ(order(set), "AB");
}

TEST_F(observable_test, unsubscribing_an_unknown_listener_changes_nothing) {
    set.subscribe(a);
    set.unsubscribe(b);
    // A null pointer matches nothing and is accepted without an error.
    set.unsubscribe(nullptr);
    EXPECT_EQ(order(set), "A");
}

TEST_F(observable_test, an_empty_pointer_is_never_called_and_is_dropped_by_a_notification) {
    set.subscribe(a);
    set.subscribe(nullptr);
    set.subscribe(b);
    EXPECT_EQ(order(set), "AB");
    // a and b are still subscribed; this pass dropped only the null element.
    EXPECT_FALSE(set.empty());
    set.unsubscribe(a);
    set.unsubscribe(b);
    // Only the empty element could have kept the set from being empty.
    EXPECT_TRUE(set.empty());
}

TEST_F(observable_test, unsubscribing_an_empty_pointer_does_not_take_out_an_empty_element) {
    set.subscribe(nullptr);
    // The null element stays, because unsubscribing null does nothing even when the set contains
    // one.
    set.unsubscribe(nullptr);
    EXPECT_FALSE(set.empty());
    EXPECT_EQ(order(set), "");
    EXPECT_TRUE(set.empty()) << "the notification dropped the empty element";
}

TEST_F(observable_test, notifications_on_two_threads_run_at_the_same_time) {
    set.subscribe(a);
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto notify = [&] {
        set.notify_call([&](listener&) {
            ++inside;
            // The deadline bounds the wait, so a callback that stays alone leaves after five
            // seconds and cannot hang the test.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            if (inside == 2) overlapped = true;
        });
    };
    std::thread first(notify), second(notify);
    first.join();
    second.join();
    EXPECT_TRUE(overlapped) << "one notification blocked the other";
}

TEST_F(observable_test, keeps_shared_listeners_alive_while_subscribed) {
    std::weak_ptr<listener> watch = a;
    set.subscribe(a);
    // From here the set's copy is the only owner, so the weak pointer tells whether the set keeps
    // the listener alive.
    a.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(order(set), "A");
    set.clear();
    EXPECT_TRUE(watch.expired());
}

TEST_F(observable_test, clear_empties_the_set) {
    set.subscribe(a);
    set.subscribe(b);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(order(set), "");
}

TEST_F(observable_test, an_exception_ends_the_pass_and_releases_the_lock) {
    set.subscribe(a);
    set.subscribe(b);
    std::string called;
    EXPECT_THROW(set.notify_call([&](listener& l) {
        called += l.name;
        throw std::runtime_error("listener failed");
    }),
                 std::runtime_error);
    // The exception reached the caller from A's call, and B was not called in that pass.
    EXPECT_EQ(called, "A");
    set.unsubscribe(a); // would block forever if the lock were still held
    EXPECT_EQ(order(set), "B");
}

TEST_F(observable_test, unsubscribe_waits_for_a_running_notification) {
    set.subscribe(a);
    std::atomic<bool> in_listener{false}, leave{false}, unsubscribed{false};
    std::thread notifier([&] {
        set.notify_call([&](listener&) {
            in_listener = true;
            while (!leave) std::this_thread::sleep_for(1ms);
        });
    });
    while (!in_listener) std::this_thread::sleep_for(1ms);
    std::thread remover([&] {
        set.unsubscribe(a);
        unsubscribed = true;
    });
    // Gives the remover time to reach unsubscribe. The listener is still waiting for leave, so the
    // flag must not be set yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(unsubscribed);
    // Has to be set before the joins: the notifier ends only after it, and the remover only after
    // the notifier's pass.
    leave = true;
    notifier.join();
    remover.join();
    EXPECT_TRUE(unsubscribed);
    EXPECT_EQ(order(set), "");
}

TEST(weak_observable, calls_live_callbacks_and_drops_expired_ones) {
    using callback = std::function<void(int)>;
    vnt::smart_ptr_observable<std::weak_ptr<callback>> set;
    int sum = 0;
    auto first = std::make_shared<callback>([&](int v) { sum += v; });
    // Weighted by ten, so a call to the released callback would show as 11 instead of 1.
    auto second = std::make_shared<callback>([&](int v) { sum += 10 * v; });
    set.subscribe(first);
    set.subscribe(second);
    second.reset(); // the subscriber let it go
    set.notify_call([](callback& c) { c(1); });
    EXPECT_EQ(sum, 1);
    // Removes the one live element; the set is then empty only if the notification had already
    // dropped the expired one.
    set.unsubscribe(first);
    EXPECT_TRUE(set.empty()) << "the expired element was not dropped";
}

} // namespace
