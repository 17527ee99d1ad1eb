#include "vnt/async/scheduler.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace async {

task_run_handle& task_run_handle::operator=(task_run_handle&& other) noexcept {
    if (this != &other) {
        if (m_task) m_task->drop_body();
        m_task = std::move(other.m_task);
    }
    return *this;
}

task_run_handle::~task_run_handle() {
    if (m_task) m_task->drop_body();
}

void task_run_handle::run() {
    auto task = std::move(m_task);
    if (task) task->run_body();
}

inline_scheduler_impl& inline_scheduler() {
    static inline_scheduler_impl scheduler;
    return scheduler;
}

namespace {

// A first-in, first-out queue of handles under its own mutex.
struct task_queue {
    std::mutex mutex;
    std::deque<task_run_handle> queue;

    void push(task_run_handle t) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(t));
    }
    // Takes the oldest handle; call with the mutex held.
    task_run_handle take_locked() {
        task_run_handle next = std::move(queue.front());
        queue.pop_front();
        return next;
    }
    // Runs the oldest handle outside the lock; false when the queue was empty.
    bool run_one() {
        task_run_handle next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) return false;
            next = take_locked();
        }
        next.run();
        return true;
    }
    // Drops every queued handle outside the lock (their tasks fail with task_not_executed).
    void drop_all() {
        std::deque<task_run_handle> rest;
        {
            std::lock_guard lock(mutex);
            rest.swap(queue);
        }
    }
};

} // namespace

struct threadpool_scheduler::impl {
    task_queue tasks;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::thread> threads;

    void work() {
        for (;;) {
            task_run_handle next;
            {
                std::unique_lock lock(tasks.mutex);
                wake.wait(lock, [this] { return stopping || !tasks.queue.empty(); });
                if (tasks.queue.empty()) return;
                next = tasks.take_locked();
            }
            next.run();
        }
    }
};

threadpool_scheduler::threadpool_scheduler(std::size_t num_threads) : m_impl(std::make_shared<impl>()) {
    num_threads = std::max<std::size_t>(num_threads, 1);
    m_impl->threads.reserve(num_threads);
    // Each worker shares the state, so a worker that outlives the pool object (see below) is safe.
    for (std::size_t i = 0; i < num_threads; ++i) m_impl->threads.emplace_back([p = m_impl] { p->work(); });
}

threadpool_scheduler::~threadpool_scheduler() {
    {
        std::lock_guard lock(m_impl->tasks.mutex);
        m_impl->stopping = true;
    }
    m_impl->wake.notify_all();
    bool on_worker = false;
    for (auto& thread : m_impl->threads) {
        // A task that drops the last reference to its own pool must not join its own thread.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            on_worker = true;
        } else {
            thread.join();
        }
    }
    // That worker is still a worker: it runs what is left here, while the pool object still exists.
    if (on_worker) {
        while (m_impl->tasks.run_one()) {}
    }
    // Tasks queued after the last worker left are dropped.
    m_impl->tasks.drop_all();
}

void threadpool_scheduler::schedule(task_run_handle t) {
    // The wake-up goes out with the queue's lock held: once the lock is released a worker may run the
    // task, and that task may end the pool's life (its owner waited for it), so nothing of the pool is
    // touched after the release.
    std::lock_guard lock(m_impl->tasks.mutex);
    m_impl->tasks.queue.push_back(std::move(t));
    m_impl->wake.notify_one();
}

std::size_t threadpool_scheduler::thread_count() const noexcept { return m_impl->threads.size(); }

unsigned usable_cores() noexcept {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0)
        return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

threadpool_scheduler& default_threadpool_scheduler() {
    static threadpool_scheduler pool(usable_cores());
    return pool;
}

struct fifo_scheduler::impl {
    task_queue tasks;
};

fifo_scheduler::fifo_scheduler() : m_impl(std::make_unique<impl>()) {}

fifo_scheduler::~fifo_scheduler() { m_impl->tasks.drop_all(); }

void fifo_scheduler::schedule(task_run_handle t) { m_impl->tasks.push(std::move(t)); }

bool fifo_scheduler::try_run_one_task() { return m_impl->tasks.run_one(); }

void fifo_scheduler::run_all_tasks() {
    while (try_run_one_task()) {}
}

} // namespace async
