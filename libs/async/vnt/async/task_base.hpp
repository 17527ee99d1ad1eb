#pragma once
// The shared state behind every task: completion state, stored exception, waiting and the
// callbacks that run once the task has finished. Values live in the typed task_data<T> below.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "vnt/async/export.hpp"

namespace async {

// The exception a task carries when it was handed to a scheduler that dropped it unrun.
class VNT_ASYNC_EXPORT task_not_executed : public std::runtime_error {
public:
    task_not_executed() : std::runtime_error("Task was destroyed before it was run") {}
};

// The exception the task of an event carries when the event was destroyed without being set.
class VNT_ASYNC_EXPORT abandoned_event_task : public std::runtime_error {
public:
    abandoned_event_task() : std::runtime_error("Event task was destroyed before it was set") {}
};

namespace detail {

enum class task_state : unsigned char { pending, completed, failed };

class VNT_ASYNC_EXPORT task_base : public std::enable_shared_from_this<task_base> {
public:
    task_base() = default;
    task_base(const task_base&) = delete;
    task_base& operator=(const task_base&) = delete;
    virtual ~task_base();

    bool ready() const noexcept { return m_state.load(std::memory_order_acquire) != task_state::pending; }
    bool failed() const noexcept { return m_state.load(std::memory_order_acquire) == task_state::failed; }
    // Blocks until the task has finished; never throws the task's exception.
    void wait() const;
    // The stored exception of a failed task (valid once the task is ready).
    std::exception_ptr exception() const noexcept { return m_exception; }
    void rethrow_if_failed() const {
        if (failed()) std::rethrow_exception(m_exception);
    }

    // Runs `callback` on the thread that finishes the task, or at once when it has finished already.
    // Exceptions thrown by callbacks are swallowed.
    void on_finish(std::function<void()> callback);

    // Finishes the task with an exception; false when it had finished already.
    bool fail(std::exception_ptr error) noexcept;

    // The single right to finish the task from outside (events): true for the first caller only.
    bool claim() noexcept { return !m_claimed.exchange(true, std::memory_order_acq_rel); }

    // The work of a spawned task or continuation; run at most once through a task_run_handle.
    std::function<void(task_base&)> body;
    void run_body() noexcept;
    void drop_body() noexcept;

protected:
    // Called by task_data after the value is stored.
    void complete() noexcept;

private:
    bool finish(task_state state, std::exception_ptr error) noexcept;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::atomic<task_state> m_state{task_state::pending};
    std::atomic<bool> m_claimed{false};
    std::exception_ptr m_exception;
    std::vector<std::function<void()>> m_callbacks;
};

template <typename T>
class task_data : public task_base {
public:
    template <typename... Args>
    void set_value(Args&&... args) noexcept {
        try {
            m_value.emplace(std::forward<Args>(args)...);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        complete();
    }
    T& value() { return *m_value; }
    void reset_value() { m_value.reset(); }

private:
    std::optional<T> m_value;
};

template <>
class task_data<void> : public task_base {
public:
    void set_value() noexcept { complete(); }
};

} // namespace detail
} // namespace async
