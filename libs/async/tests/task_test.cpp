/*
 * Checks how results and exceptions travel from producers (spawn, make_task, event_task) through
 * then() and when_all() to whoever calls get(). Most continuations run on the inline scheduler, so
 * their effects are visible as soon as the parent completes or then() returns; a fifo queue or an
 * unset event_task stands in where a test needs a task to stay pending. Plain tasks are used up by
 * get() or then(), so tests that read an outcome more than once call share() first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vnt/async/async.hpp"

using namespace std::chrono_literals;

namespace {
auto& now() { return async::inline_scheduler(); }
} // namespace

// Each operation gets its own lambda, so one that fails to throw is reported without hiding the
// others. The message is compared exactly, which makes its wording part of the contract.
TEST(task, empty_tasks_refuse_every_use) {
    async::task<int> t;
    async::shared_task<int> s;
    EXPECT_FALSE(t.valid());
    for (auto use : std::vector<std::function<void()>>{
             [&] { (void)t.ready(); }, [&] { t.wait(); }, [&] { (void)t.get(); }, [&] { (void)s.ready(); },
             [&] { (void)s.get(); }, [&] { (void)t.then(now(), [](int) {}); }}) {
        try {
            use();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Use of empty task object");
        }
    }
}

TEST(task, get_rethrows_and_wait_does_not) {
    async::event_task<int> ev;
    auto t = ev.get_task().share();
    EXPECT_FALSE(t.ready());
    ev.set_exception(std::make_exception_ptr(std::runtime_error("load failed")));
    EXPECT_TRUE(t.ready());
    // A failure counts as completion, so ready() is true and wait() returns normally; only get()
    // brings the exception out.
    EXPECT_NO_THROW(t.wait());
    try {
        t.get();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "load failed");
    }
    // Every consumer of a shared task sees the same outcome.
    auto copy = t;
    EXPECT_THROW(copy.get(), std::runtime_error);
}

TEST(task, get_blocks_until_the_value_is_there) {
    async::event_task<std::string> ev;
    auto t = ev.get_task();
    std::thread setter([&] {
        // The delay makes it likely that get() is already blocking when the value arrives; the
        // result is the same if it is not.
        std::this_thread::sleep_for(20ms);
        ev.set("done");
    });
    EXPECT_EQ(t.get(), "done");
    // Taking the value from a plain task leaves the task object empty.
    EXPECT_FALSE(t.valid());
    setter.join();
}

TEST(shared_task, consumers_share_one_value) {
    auto s = async::spawn(now(), [] { return std::vector<int>{1, 2, 3}; }).share();
    auto other = s;
    EXPECT_TRUE(s.ready());
    // Equal addresses show that get() on a shared task refers to the one stored value and does not
    // hand out copies.
    EXPECT_EQ(&s.get(), &other.get());
    EXPECT_EQ(other.get(), (std::vector<int>{1, 2, 3}));
}

TEST(continuation, receives_the_parent_value_on_the_chosen_scheduler) {
    async::fifo_scheduler queue;
    // The parent has already finished here, yet the continuation must wait for its own scheduler:
    // 20 becomes 21 only once the queue is drained.
    auto t = async::spawn(now(), [] { return 20; }).then(queue, [](int v) { return v + 1; });
    EXPECT_FALSE(t.ready());
    queue.run_all_tasks();
    EXPECT_EQ(t.get(), 21);
}

TEST(continuation, does_not_run_after_a_failed_parent_and_carries_its_exception_on) {
    int runs = 0;
    auto t = async::spawn(now(), []() -> int { throw std::out_of_range("parent"); })
                 .then(now(),
                       [&](int v) {
                           ++runs;
                           return v;
                       })
                 .then(now(), [&](int) { ++runs; });
    // Both continuations take a plain int, and there is none to pass, so the exception skips the
    // two of them and ends up in the last task. Inline scheduling means a wrong call would already
    // have been counted.
    EXPECT_EQ(runs, 0);
    EXPECT_THROW(t.get(), std::out_of_range);
}

// A continuation that accepts the parent task itself, not its value, is called after success and
// failure alike and meets the exception in its own get(). Here the first parent appends "3" and
// the second "!".
TEST(continuation, taking_the_parent_task_runs_either_way) {
    std::string seen;
    auto ok = async::spawn(now(), [] { return 3; }).share();
    auto bad = async::spawn(now(), []() -> int { throw std::runtime_error("x"); }).share();
    for (const auto& parent : {ok, bad}) {
        parent.then(now(), [&](async::shared_task<int> p) {
            try {
                seen += std::to_string(p.get());
            } catch (const std::runtime_error&) {
                seen += "!";
            }
        });
    }
    EXPECT_EQ(seen, "3!");

    auto moved = async::spawn(now(), [] { return 4; }).then(now(), [](async::task<int> p) { return p.get() * 2; });
    EXPECT_EQ(moved.get(), 8);
}

TEST(continuation, a_void_parent_and_a_failure_in_the_continuation_itself) {
    // make_task() gives a finished task without a value, so the continuation takes no argument.
    auto t = async::make_task().then(now(), [] { throw std::logic_error("child"); });
    EXPECT_THROW(t.get(), std::logic_error);
}

TEST(continuation, added_after_the_parent_finished_still_runs) {
    auto parent = async::make_task(std::string("ready")).share();
    auto t = parent.then(now(), [](const std::string& s) { return s.size(); });
    EXPECT_EQ(t.get(), 5u);
}

TEST(continuation, returning_a_task_follows_that_inner_task) {
    async::event_task<int> inner;
    auto inner_task = inner.get_task();
    // The continuation has already run at this point, but the result is a task of int, not a task
    // of a task: it stays pending until the inner one completes.
    auto outer = async::make_task().then(now(), [&] { return std::move(inner_task); });
    EXPECT_FALSE(outer.ready());
    inner.set(9);
    EXPECT_EQ(outer.get(), 9);

    async::fifo_scheduler queue;
    // Same rule with a spawned inner task: the continuation only queues it, so the outer task
    // waits for the drain.
    auto spawned_on_queue = async::make_task().then(now(), [&] { return async::spawn(queue, [] { return 1; }); });
    EXPECT_FALSE(spawned_on_queue.ready());
    queue.run_all_tasks();
    EXPECT_EQ(spawned_on_queue.get(), 1);
}

TEST(event_task, sets_once_and_abandoned_events_fail_their_task) {
    async::task<void> t;
    {
        async::event_task<void> ev;
        auto first = ev.get_task();
        EXPECT_THROW(ev.get_task(), std::logic_error);
        // The first outcome wins. Later calls return false and change nothing, which is why
        // first.get() does not throw "late".
        EXPECT_TRUE(ev.set());
        EXPECT_FALSE(ev.set());
        EXPECT_FALSE(ev.set_exception(std::make_exception_ptr(std::runtime_error("late"))));
        EXPECT_NO_THROW(first.get());

        // Goes out of scope without being set, while its task lives on outside; the destructor has
        // to complete that task with abandoned_event_task or its consumers would wait forever.
        async::event_task<void> never;
        t = never.get_task();
    }
    ASSERT_TRUE(t.ready());
    EXPECT_THROW(t.get(), async::abandoned_event_task);
}

TEST(when_all, finishes_after_every_task_and_keeps_their_outcomes) {
    async::event_task<void> a, b;
    std::vector<async::shared_task<void>> tasks{
        a.get_task().share(), b.get_task().share(),
        async::make_exception_task<void>(std::make_exception_ptr(std::runtime_error("third"))).share()};
    auto all = async::when_all(tasks);
    EXPECT_FALSE(all.ready());
    a.set();
    EXPECT_FALSE(all.ready());
    // "third" had failed before when_all() was even called, so getting "second" from the join
    // below shows that list position decides, not time. The combined task itself does not fail; it
    // delivers the finished tasks.
    b.set_exception(std::make_exception_ptr(std::runtime_error("second")));
    ASSERT_TRUE(all.ready());

    // The join: the first failure in list order wins.
    auto joined = std::move(all).then(now(), [](std::vector<async::shared_task<void>> done) {
        EXPECT_EQ(done.size(), 3u);
        for (auto& t : done) t.get();
    });
    try {
        joined.get();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "second");
    }
}

TEST(when_all, of_nothing_is_ready_at_once_and_of_pool_tasks_waits_for_all) {
    std::vector<async::task<int>> none;
    EXPECT_TRUE(async::when_all(none).ready());

    std::vector<async::task<int>> many;
    for (int i = 0; i < 16; ++i)
        many.push_back(async::spawn([i] {
            std::this_thread::sleep_for(1ms);
            return i;
        }));
    // Yields the finished tasks, not their values, hence the second get() on each one. The values
    // 0 to 15 add up to 120.
    auto results = async::when_all(many).get();
    int sum = 0;
    for (auto& t : results) sum += t.get();
    EXPECT_EQ(sum, 120);
}

TEST(task, replacing_a_stored_task_does_not_cancel_the_old_work) {
    async::threadpool_scheduler pool(1);
    // Keeps the first task from finishing until its handle has been overwritten by the second
    // spawn.
    async::event_task<void> gate;
    auto opened = gate.get_task().share();
    std::atomic<int> finished{0};
    async::task<void> stored = async::spawn(pool, [&, opened] {
        opened.wait();
        ++finished;
    });
    stored = async::spawn(pool, [&] { ++finished; });
    gate.set();
    // Waits for the second task only, but the single worker runs tasks in submission order, so the
    // first has been counted by then.
    stored.wait();
    EXPECT_EQ(finished.load(), 2);
}
