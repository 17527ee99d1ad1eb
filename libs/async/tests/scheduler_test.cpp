/*
 * Pins down where, when and in what order the schedulers run the work that spawn() hands them: on
 * the calling thread, on pool workers, on whichever thread drains a fifo queue, or whenever a
 * caller-written scheduler runs the handles it kept. The tests watch from outside, through the
 * returned tasks, thread ids and counters. Where a particular interleaving matters, a worker is
 * held on an event_task or threads spin on an atomic, so a broken guarantee can show as a hang
 * instead of a failed expectation.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vnt/async/async.hpp"

using namespace std::chrono_literals;

TEST(inline_scheduler, runs_the_task_before_spawn_returns_on_the_calling_thread) {
    std::thread::id ran_on;
    auto t = async::spawn(async::inline_scheduler(), [&] {
        ran_on = std::this_thread::get_id();
        return 7;
    });
    EXPECT_TRUE(t.ready());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(t.get(), 7);
}

TEST(default_threadpool, runs_tasks_on_other_threads_and_is_one_object) {
    EXPECT_EQ(&async::default_threadpool_scheduler(), &async::default_threadpool_scheduler());
    EXPECT_GE(async::default_threadpool_scheduler().thread_count(), 1u);
    // Spawned without a scheduler argument, so the default pool has to pick it up; get() then
    // blocks until a worker has stored its id.
    auto t = async::spawn([] { return std::this_thread::get_id(); });
    EXPECT_NE(t.get(), std::this_thread::get_id());
}

// The expected count comes from the affinity mask, not from the number of cores in the machine, so
// the test also holds where the process is restricted to some of them.
TEST(default_threadpool, has_one_worker_per_core_the_process_may_use) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    EXPECT_EQ(async::usable_cores(), static_cast<unsigned>(CPU_COUNT(&cores)));
    EXPECT_EQ(async::default_threadpool_scheduler().thread_count(), async::usable_cores());
}

TEST(usable_cores, follows_an_affinity_narrowed_to_one_core) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Core 0 may lie outside the allowed set, and asking for a core that is not allowed can make
    // sched_setaffinity fail. A successful sched_getaffinity leaves at least one bit set, so the
    // search ends.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Read while the narrow mask is in force but checked only after the old one is back: threads
    // started later inherit the mask, so leaving it narrowed would affect the tests that follow.
    const unsigned narrowed = async::usable_cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(narrowed, 1u);
}

TEST(threadpool_scheduler, uses_the_given_number_of_threads) {
    async::threadpool_scheduler pool(3);
    EXPECT_EQ(pool.thread_count(), 3u);
    // Three tasks that wait for each other can only finish when all three run at once.
    std::atomic<int> arrived{0};
    std::vector<async::task<std::thread::id>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(async::spawn(pool, [&] {
            ++arrived;
            while (arrived.load() < 3) std::this_thread::yield();
            return std::this_thread::get_id();
        }));
    }
    std::set<std::thread::id> threads;
    for (auto& t : tasks) threads.insert(t.get());
    EXPECT_EQ(threads.size(), 3u);
}

// The counter and the tasks are declared outside the pool's scope because they are inspected after
// its destructor. With one worker and 1 ms per task, most of the 20 tasks are normally still
// queued when the scope ends; the nested one brings the count to 21.
TEST(threadpool_scheduler, destructor_runs_every_queued_task_then_joins) {
    std::atomic<int> done{0};
    std::vector<async::task<void>> tasks;
    {
        async::threadpool_scheduler pool(1);
        for (int i = 0; i < 20; ++i) {
            tasks.push_back(async::spawn(pool, [&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            }));
        }
        // A task queued by a running task during destruction still runs.
        tasks.push_back(async::spawn(pool, [&] { async::spawn(pool, [&] { ++done; }); }));
    }
    EXPECT_EQ(done.load(), 21);
    for (auto& t : tasks) EXPECT_TRUE(t.ready());
}

TEST(threadpool_scheduler, one_thread_runs_tasks_in_submission_order) {
    std::vector<int> order;
    {
        // The vector needs no lock: a single worker does all the appending, and the pool's
        // destructor joins it before the test reads the result. The returned tasks are dropped at
        // once, which must not cancel their work.
        async::threadpool_scheduler pool(1);
        for (int i = 0; i < 50; ++i) async::spawn(pool, [&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(threadpool_scheduler, a_task_may_destroy_its_own_pool) {
    auto pool = std::make_shared<async::threadpool_scheduler>(1);
    // Holds the task back until spawn() has returned, so the pool cannot be destroyed while this
    // thread is still scheduling on it.
    async::event_task<void> release;
    auto t = release.get_task().share();
    std::weak_ptr<async::threadpool_scheduler> weak = pool;
    // Taken before the move below, which leaves the local pointer null and the task's capture as
    // the only owner.
    auto& where = *pool;
    auto last = async::spawn(where, [p = std::move(pool), t]() mutable {
        t.wait();
        p.reset(); // the last reference: destroyed on its own worker
    });
    release.set();
    last.wait();
    while (!weak.expired()) std::this_thread::sleep_for(1ms);
    SUCCEED();
}

TEST(threadpool_scheduler, a_pool_destroyed_by_its_own_task_still_runs_the_tasks_queued_behind_it) {
    auto pool = std::make_shared<async::threadpool_scheduler>(1);
    async::event_task<void> release;
    auto gate = release.get_task().share();
    // The reference stays usable after the pointer has moved into the task, but only until the
    // gate opens; both spawns therefore come before release.set().
    auto& where = *pool;
    auto last = async::spawn(where, [p = std::move(pool), gate]() mutable {
        gate.wait();
        p.reset(); // the last reference: destroyed on its only worker
    });
    // Queued while the only worker waits, so it is still queued when the pool goes.
    auto queued = async::spawn(where, [] { return 7; });
    release.set();
    last.get();
    // The worker that destroyed the pool must still run this task; had it been discarded, get()
    // would throw instead of returning 7.
    EXPECT_EQ(queued.get(), 7);
}

// The owner waits for the task's result and destroys the pool while the scheduling thread may still be
// on its way out of schedule(); the scheduling thread must not touch the pool after the task is queued.
TEST(threadpool_scheduler, may_be_destroyed_as_soon_as_a_task_scheduled_from_elsewhere_has_run) {
    // The window between queueing the task and leaving schedule() is tiny, so many rounds are
    // needed to give the race a chance to appear.
    for (int round = 0; round < 200; ++round) {
        auto pool = std::make_unique<async::threadpool_scheduler>(1);
        std::atomic<bool> ran{false};
        std::thread scheduler([&] { async::spawn(*pool, [&] { ran = true; }); });
        while (!ran) std::this_thread::yield();
        // Must come before the join: joining first would guarantee that schedule() had returned
        // and remove the overlap under test.
        pool.reset();
        scheduler.join();
    }
}

TEST(fifo_scheduler, runs_nothing_until_drained_then_everything_in_order) {
    async::fifo_scheduler queue;
    std::vector<int> order;
    std::thread::id ran_on;
    for (int i = 0; i < 3; ++i)
        async::spawn(queue, [&order, &ran_on, i] {
            order.push_back(i);
            ran_on = std::this_thread::get_id();
        });
    EXPECT_TRUE(order.empty());

    std::thread drainer([&] { queue.run_all_tasks(); });
    // join() resets the thread object's id, so it has to be saved beforehand.
    auto drainer_id = drainer.get_id();
    drainer.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ran_on, drainer_id);
    EXPECT_FALSE(queue.try_run_one_task());
}

TEST(fifo_scheduler, a_failing_task_keeps_its_exception_and_does_not_stop_the_queue) {
    async::fifo_scheduler queue;
    auto bad = async::spawn(queue, []() -> int { throw std::runtime_error("boom"); });
    auto good = async::spawn(queue, [] { return 2; });
    // Returns true because a task was taken from the queue, even though that task threw; the
    // exception goes into its own task object.
    EXPECT_TRUE(queue.try_run_one_task());
    EXPECT_TRUE(queue.try_run_one_task());
    EXPECT_THROW(bad.get(), std::runtime_error);
    EXPECT_EQ(good.get(), 2);
}

TEST(fifo_scheduler, tasks_queued_while_draining_run_in_the_same_drain) {
    async::fifo_scheduler queue;
    int runs = 0;
    async::spawn(queue, [&] {
        ++runs;
        async::spawn(queue, [&] { ++runs; });
    });
    // The inner task is queued while the drain is already running, so the drain has to look at the
    // queue again after each task instead of working through a snapshot.
    queue.run_all_tasks();
    EXPECT_EQ(runs, 2);
}

// Destroying the queue destroys the handle it still holds, and that completes the task with
// task_not_executed. Without this, get() would wait for a result nobody can produce.
TEST(fifo_scheduler, a_task_dropped_unrun_fails_instead_of_hanging) {
    async::task<int> t;
    {
        async::fifo_scheduler queue;
        t = async::spawn(queue, [] { return 1; });
    }
    ASSERT_TRUE(t.ready());
    EXPECT_THROW(t.get(), async::task_not_executed);
}

// A scheduler of the caller's own: keeps the handles and runs them when asked.
struct held_scheduler {
    std::vector<async::task_run_handle> handles;
    // Takes the handle by value and moves it into the vector, which then owns the right to run the
    // task.
    void schedule(async::task_run_handle t) { handles.push_back(std::move(t)); }
};

TEST(task_run_handle, a_custom_scheduler_receives_runnable_handles) {
    held_scheduler held;
    auto t = async::spawn(held, [] { return 5; });
    ASSERT_EQ(held.handles.size(), 1u);
    EXPECT_TRUE(static_cast<bool>(held.handles[0]));
    EXPECT_FALSE(t.ready());
    // Running uses the handle up: it converts to true before the call and false after it, while
    // the task turns from pending to finished.
    held.handles[0].run();
    EXPECT_FALSE(static_cast<bool>(held.handles[0]));
    EXPECT_EQ(t.get(), 5);
}
