/*
 * Checks the thread pool through its public calls: results and exceptions arriving through
 * futures, running order, destruction, refusal of late work, and pools of zero and two threads.
 * With a single worker tasks run one at a time, so those tests can compare exact orders. Where
 * work has to pile up behind a busy worker, the first task blocks on a gate that the test opens
 * later. Plain variables written by tasks are read after the pool is destroyed or after a future
 * signals, which is why those reads take no lock.
 */
#include <vnt/kpl/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using vnt::kpl::thread_pool;

namespace {

// Blocks the single worker until released, so tests can queue work behind it.
struct gate {
    // Must stay declared before opened, whose initializer takes its future from this promise. It
    // can be set only once, since a second set_value throws.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    void wait() const { opened.wait(); }
};

} // namespace

TEST(thread_pool, runs_a_task_and_hands_back_its_result) {
    thread_pool pool(1);
    auto sum = pool.enqueue([](int a, int b) { return a + b; }, 2, 3);
    EXPECT_EQ(sum.get(), 5);
}

TEST(thread_pool, destruction_drains_the_queue_in_order) {
    std::vector<int> order;
    gate g;
    {
        thread_pool pool(1);
        pool.enqueue([&g] { g.wait(); });
        for (int i = 0; i < 20; ++i) pool.enqueue([&order, i] { order.push_back(i); });
        // Opened inside the scope: the destructor waits for the queued tasks, so with the gate
        // still shut it would never return.
        g.open.set_value();
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(thread_pool, one_worker_keeps_submission_order_across_two_producers) {
    std::mutex order_mutex;
    std::vector<std::pair<int, int>> submitted; // (producer, sequence) in the order the pool took them
    std::vector<std::pair<int, int>> ran;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        thread_pool pool(1);
        auto produce = [&](int producer) {
            for (int i = 0; i < 200; ++i) {
                // Holding the lock across enqueue makes `submitted` the order the queue saw.
                std::lock_guard lock(order_mutex);
                submitted.emplace_back(producer, i);
                pool.enqueue([&, producer, i] {
                    // fetch_add returns the count before the increment, so anything but 0 means
                    // another task is between the two counter steps.
                    if (running.fetch_add(1) != 0) overlapped = true;
                    ran.emplace_back(producer, i);
                    running.fetch_sub(1);
                });
            }
        };
        std::thread a(produce, 0);
        std::thread b(produce, 1);
        a.join();
        b.join();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(ran, submitted);
}

TEST(thread_pool, a_throwing_task_reaches_its_future_and_the_worker_goes_on) {
    thread_pool pool(1);
    auto failing = pool.enqueue([] { throw std::logic_error("task failed"); });
    auto next = pool.enqueue([] { return 7; });
    EXPECT_THROW(
        {
            try {
                failing.get();
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "task failed");
                // Rethrown so that EXPECT_THROW still sees the exception and can check its type.
                throw;
            }
        },
        std::logic_error);
    EXPECT_EQ(next.get(), 7);
}

TEST(thread_pool, a_dropped_future_neither_cancels_nor_waits) {
    std::atomic<bool> ran{false};
    {
        thread_pool pool(1);
        (void)pool.enqueue([&ran] {
            // The delay makes it likely that the task is unfinished when the scope ends, so a
            // destructor that did not wait would show up below.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ran = true;
        });
    }
    EXPECT_TRUE(ran);
}

TEST(thread_pool, refuses_work_once_stopping) {
    // A task running during destruction keeps queueing until the pool refuses; whatever was
    // accepted before the refusal still runs.
    std::optional<std::string> refusal;
    std::atomic<int> accepted{0};
    std::atomic<int> ran{0};
    gate g;
    {
        auto pool = std::make_unique<thread_pool>(1);
        // reset clears the unique_ptr before deleting the pool, so the task needs its own pointer
        // to reach a pool that is being destroyed.
        thread_pool* raw = pool.get();
        pool->enqueue([&] {
            g.wait();
            // Bounds the loop: if no refusal comes, the test fails at the assertion after 10
            // seconds instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!refusal && std::chrono::steady_clock::now() < deadline) {
                try {
                    raw->enqueue([&] { ++ran; });
                    // Counted only after enqueue returns, so the refused call, which throws, is
                    // left out.
                    ++accepted;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } catch (const std::runtime_error& e) {
                    refusal = e.what();
                }
            }
        });
        std::thread destroyer([&] { pool.reset(); });
        g.open.set_value();
        destroyer.join();
    }
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, "enqueue on stopped thread_pool");
    EXPECT_EQ(ran.load(), accepted.load());
}

TEST(thread_pool, a_task_may_queue_more_work_while_running) {
    std::vector<int> order;
    std::promise<void> third_ran;
    thread_pool pool(1);
    gate g;
    pool.enqueue([&] {
        // Holds this task until the one pushing 2 is queued; the one pushing 3 is queued later and
        // so lands behind it.
        g.wait();
        order.push_back(1);
        pool.enqueue([&] {
            order.push_back(3);
            third_ran.set_value();
        });
    });
    pool.enqueue([&] { order.push_back(2); });
    g.open.set_value();
    ASSERT_EQ(third_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(thread_pool, zero_threads_accepts_but_never_runs_and_breaks_the_promises) {
    std::atomic<bool> ran{false};
    // Declared outside the pool's scope so that it can be read after the pool and its unrun task
    // are gone.
    std::future<void> result;
    {
        thread_pool pool(0);
        result = pool.enqueue([&ran] { ran = true; });
    }
    EXPECT_FALSE(ran);
    try {
        result.get();
        FAIL() << "expected a broken promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(thread_pool, several_workers_run_tasks_concurrently) {
    thread_pool pool(2);
    std::promise<void> first_started;
    auto both = std::make_shared<std::promise<void>>();
    auto a = pool.enqueue([&] {
        first_started.set_value();
        both->get_future().wait();
    });
    // From here on the first task occupies a worker. A pool with one worker would leave the second
    // task waiting behind it, and the last check would time out.
    first_started.get_future().wait();
    // Only a second worker can release the first task.
    auto b = pool.enqueue([both] { both->set_value(); });
    EXPECT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}
