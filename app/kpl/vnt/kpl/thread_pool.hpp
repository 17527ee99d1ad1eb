#pragma once
// A fixed set of worker threads draining one first-in, first-out queue of tasks.
// With one worker, tasks run one at a time in exactly the order in which they were queued.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vnt::kpl {

class thread_pool {
public:
    // Starts `threads` workers (zero starts none; queued tasks are then never run).
    explicit thread_pool(std::size_t threads);
    // Refuses new work, runs every task still queued, then joins the workers in start order.
    ~thread_pool();

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Queues f(args...). The future carries the result or the exception the task threw;
    // dropping it neither cancels nor waits for the task.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
        using result_t = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
        auto task = std::make_shared<std::packaged_task<result_t()>>(
            [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                return std::apply(std::move(fn), std::move(bound));
            });
        auto result = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) throw std::runtime_error("enqueue on stopped thread_pool");
            m_tasks.emplace([task]() { (*task)(); });
        }
        m_wake.notify_one();
        return result;
    }

private:
    void worker_loop();

    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace vnt::kpl
