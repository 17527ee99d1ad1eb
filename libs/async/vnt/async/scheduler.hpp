#pragma once
// Schedulers: where the work of tasks runs. A scheduler is any object with
//   void schedule(async::task_run_handle t);
// that runs t (t.run()) at some point, on some thread. Dropping a handle unrun makes its task fail
// with async::task_not_executed, so nobody waits for it forever.
#include <cstddef>
#include <memory>

#include "vnt/async/export.hpp"
#include "vnt/async/task_base.hpp"

namespace async {

// One task that is ready to run, as a scheduler receives it.
class VNT_ASYNC_EXPORT task_run_handle {
public:
    task_run_handle() = default;
    explicit task_run_handle(std::shared_ptr<detail::task_base> task) : m_task(std::move(task)) {}
    task_run_handle(task_run_handle&&) noexcept = default;
    task_run_handle& operator=(task_run_handle&& other) noexcept;
    task_run_handle(const task_run_handle&) = delete;
    task_run_handle& operator=(const task_run_handle&) = delete;
    ~task_run_handle();

    explicit operator bool() const noexcept { return m_task != nullptr; }
    // Runs the task's work on the calling thread; the handle is empty afterwards.
    void run();

private:
    std::shared_ptr<detail::task_base> m_task;
};

// Runs every task at once on the thread that schedules it.
class VNT_ASYNC_EXPORT inline_scheduler_impl {
public:
    void schedule(task_run_handle t) { t.run(); }
};
VNT_ASYNC_EXPORT inline_scheduler_impl& inline_scheduler();

// A pool of worker threads sharing one first-in, first-out queue. The destructor lets the workers
// finish every queued task (also tasks queued meanwhile by running tasks), then joins them.
class VNT_ASYNC_EXPORT threadpool_scheduler {
public:
    explicit threadpool_scheduler(std::size_t num_threads);
    threadpool_scheduler(const threadpool_scheduler&) = delete;
    threadpool_scheduler& operator=(const threadpool_scheduler&) = delete;
    ~threadpool_scheduler();

    void schedule(task_run_handle t);
    std::size_t thread_count() const noexcept;

private:
    struct impl;
    std::shared_ptr<impl> m_impl;
};

// The cores this process may run on (its CPU affinity, which `taskset` or a container narrows), at
// least 1; the hardware thread count when the affinity cannot be read. Pools are sized by it: a
// process pinned to 2 cores of a 15-core machine gains nothing from 15 workers but wake-ups.
VNT_ASYNC_EXPORT unsigned usable_cores() noexcept;

// The process-wide pool (one thread per usable core), created on first use and joined at exit.
VNT_ASYNC_EXPORT threadpool_scheduler& default_threadpool_scheduler();

// A queue of tasks that its owner drains by hand, in the order they were scheduled. Any thread may
// schedule; an exception of a task stays in that task and does not stop the draining.
class VNT_ASYNC_EXPORT fifo_scheduler {
public:
    fifo_scheduler();
    fifo_scheduler(const fifo_scheduler&) = delete;
    fifo_scheduler& operator=(const fifo_scheduler&) = delete;
    ~fifo_scheduler();

    void schedule(task_run_handle t);
    // Runs the oldest queued task; false when the queue was empty.
    bool try_run_one_task();
    // Runs queued tasks until the queue is empty, including tasks queued while draining.
    void run_all_tasks();

private:
    struct impl;
    std::unique_ptr<impl> m_impl;
};

} // namespace async
