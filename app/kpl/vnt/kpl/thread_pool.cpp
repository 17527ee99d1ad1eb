/*
 * Runs queued tasks on worker threads that sleep until there is a task or the pool stops.
 */
#include "vnt/kpl/thread_pool.hpp"

namespace vnt::kpl {

thread_pool::thread_pool(std::size_t threads) {
    m_workers.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) m_workers.emplace_back([this] { worker_loop(); });
    } catch (...) {
        // The workers already started must end before the exception leaves the constructor.
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& worker : m_workers) worker.join();
        throw;
    }
}

thread_pool::~thread_pool() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or a worker between its check and its sleep could miss the wake-up
        // and block the join.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void thread_pool::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping && m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        // Runs with the mutex released, so other workers and enqueue are not held up by a long
        // task.
        task();
    }
}

} // namespace vnt::kpl
