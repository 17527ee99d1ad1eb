/*
 * Moves a task once from pending to completed or failed, then wakes waiters and runs the queued
 * callbacks on the finishing thread. Both complete() and fail() go through finish(), whose mutex
 * orders that change against wait() and on_finish().
 */
#include "vnt/async/task_base.hpp"

namespace async::detail {

task_base::~task_base() = default;

void task_base::wait() const {
    if (ready()) return;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return ready(); });
}

void task_base::on_finish(std::function<void()> callback) {
    {
        std::lock_guard lock(m_mutex);
        // Checked under the mutex finish() holds, so a callback is either queued before the swap
        // or run below, never lost.
        if (!ready()) {
            m_callbacks.push_back(std::move(callback));
            return;
        }
    }
    try {
        callback();
    } catch (...) {}
}

bool task_base::fail(std::exception_ptr error) noexcept { return finish(task_state::failed, std::move(error)); }

void task_base::complete() noexcept { finish(task_state::completed, nullptr); }

bool task_base::finish(task_state state, std::exception_ptr error) noexcept {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.load(std::memory_order_relaxed) != task_state::pending) return false;
        // Set before the release store, so a thread that sees failed() also sees the exception.
        m_exception = std::move(error);
        m_state.store(state, std::memory_order_release);
        callbacks.swap(m_callbacks);
        m_cv.notify_all();
    }
    // The callbacks may hold the last references to other tasks, and this task may be kept alive
    // only by one of them: keep it alive until they are done.
    std::shared_ptr<task_base> self;
    try {
        self = shared_from_this();
    } catch (...) {}
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {}
    }
    return true;
}

void task_base::run_body() noexcept {
    // Moved to a local so that captures, such as a continuation's parent, are freed when this call
    // returns.
    auto work = std::move(body);
    body = nullptr;
    if (!work) return;
    try {
        work(*this);
    } catch (...) {
        fail(std::current_exception());
    }
}

void task_base::drop_body() noexcept {
    // An empty body, as run_body() leaves it, means no unrun work to fail.
    if (!body) return;
    body = nullptr;
    fail(std::make_exception_ptr(task_not_executed()));
}

} // namespace async::detail
