#pragma once
// Tasks: values computed asynchronously on a scheduler.
//   async::spawn(sched, f)         runs f() on sched; a task of its result
//   t.then(sched, f)               continuation: f(value) runs on sched after t succeeded (when t
//                                  failed, f does not run and the new task carries t's exception);
//                                  f(task) runs after t finished either way and receives t itself
//   task<T> (one consumer) / shared_task<T> (copyable; get returns a reference)
//   ready(), wait() (never throws the task's exception), get() (waits, rethrows the exception)
//   event_task<T>                  a one-shot promise; its task finishes when it is set
//   when_all(tasks)                finishes when every task has finished; holds the tasks
//   make_task(v)                   an already finished task
// A function that returns a task makes the new task follow that inner task. Using an empty task
// throws std::invalid_argument("Use of empty task object"). Replacing or dropping a task object
// never cancels the work behind it.
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vnt/async/scheduler.hpp"
#include "vnt/async/task_base.hpp"

namespace async {

template <typename T>
class task;
template <typename T>
class shared_task;

namespace detail {

[[noreturn]] inline void throw_empty_task() { throw std::invalid_argument("Use of empty task object"); }

template <typename T>
struct unwrapped {
    using type = T;
    static constexpr bool is_task = false;
};
template <typename U>
struct unwrapped<task<U>> {
    using type = U;
    static constexpr bool is_task = true;
};
template <typename U>
struct unwrapped<shared_task<U>> {
    using type = U;
    static constexpr bool is_task = true;
};
template <typename R>
using unwrapped_t = typename unwrapped<R>::type;

template <typename T>
struct shared_get {
    using type = const T&;
};
template <>
struct shared_get<void> {
    using type = void;
};

struct task_access {
    template <typename Task, typename T>
    static Task make(std::shared_ptr<task_data<T>> data) {
        Task t;
        t.m_data = std::move(data);
        return t;
    }
    template <typename Task>
    static const auto& data(const Task& t) {
        return t.m_data;
    }
};

// Makes `target` finish like `inner` (value or exception) once `inner` has finished.
template <typename V, typename Inner>
void follow(const std::shared_ptr<task_data<V>>& target, Inner inner) {
    const auto& inner_data = task_access::data(inner);
    if (!inner_data) throw_empty_task();
    auto source = inner_data;
    inner_data->on_finish([target, source] {
        if (source->failed()) {
            target->fail(source->exception());
        } else if constexpr (std::is_void_v<V>) {
            target->set_value();
        } else if constexpr (std::is_same_v<Inner, task<V>>) {
            target->set_value(std::move(source->value()));
        } else {
            target->set_value(source->value());
        }
    });
}

// Runs `call` and finishes `target` with what it returns.
template <typename V, typename Call>
void finish_with(task_base& self, Call&& call) {
    auto& target = static_cast<task_data<V>&>(self);
    using R = decltype(call());
    if constexpr (unwrapped<R>::is_task) {
        auto inner = call();
        follow<V>(std::static_pointer_cast<task_data<V>>(target.shared_from_this()), std::move(inner));
    } else if constexpr (std::is_void_v<R>) {
        call();
        target.set_value();
    } else {
        target.set_value(call());
    }
}

template <typename Sched>
void schedule_on(Sched& scheduler, std::shared_ptr<task_base> t) {
    scheduler.schedule(task_run_handle(std::move(t)));
}

// How a value continuation receives the parent's value: moved from a task, as a constant
// reference from a shared task.
template <typename T, bool shared>
struct value_argument {
    using type = std::conditional_t<shared, const T&, T&&>;
};
template <bool shared>
struct value_argument<void, shared> {
    using type = void;
};

// A continuation of `parent` (of task type Parent, over T), run on `scheduler`.
template <typename Parent, typename T, typename Sched, typename F>
auto make_continuation(Sched& scheduler, std::shared_ptr<task_data<T>> parent, F&& f) {
    using Func = std::decay_t<F>;
    constexpr bool takes_task = std::is_invocable_v<Func&, Parent>;
    constexpr bool shared = std::is_same_v<Parent, shared_task<T>>;
    using value_arg = typename value_argument<T, shared>::type;
    static_assert(takes_task ||
                      (std::is_void_v<T> ? std::is_invocable_v<Func&> : std::is_invocable_v<Func&, value_arg>),
                  "a continuation takes the parent task or the parent's value");
    using R = typename std::conditional_t<
        takes_task, std::invoke_result<Func&, Parent>,
        std::conditional_t<std::is_void_v<T>, std::invoke_result<Func&>, std::invoke_result<Func&, value_arg>>>::type;
    using V = unwrapped_t<R>;

    auto child = std::make_shared<task_data<V>>();
    child->body = [func = Func(std::forward<F>(f)), parent](task_base& self) mutable {
        if constexpr (takes_task) {
            finish_with<V>(self, [&]() -> R { return func(task_access::make<Parent>(parent)); });
        } else if constexpr (std::is_void_v<T>) {
            finish_with<V>(self, [&]() -> R { return func(); });
        } else if constexpr (shared) {
            finish_with<V>(self, [&]() -> R { return func(std::as_const(parent->value())); });
        } else {
            finish_with<V>(self, [&]() -> R { return func(std::move(parent->value())); });
        }
    };
    Sched* where = &scheduler;
    task_data<T>* source = parent.get();
    parent->on_finish([child, where, source] {
        if (!takes_task && source->failed()) {
            // The body does not run; the continuation carries the parent's exception on.
            child->body = nullptr;
            child->fail(source->exception());
            return;
        }
        schedule_on(*where, child);
    });
    return task_access::make<task<V>>(std::move(child));
}

// What task and shared_task have in common: the shared state and the checks of an empty task.
template <typename T>
class task_holder {
public:
    using result_type = T;

    bool valid() const noexcept { return m_data != nullptr; }
    bool ready() const { return checked().ready(); }
    void wait() const { checked().wait(); }

protected:
    friend struct task_access;
    const task_data<T>& checked() const {
        if (!m_data) throw_empty_task();
        return *m_data;
    }
    std::shared_ptr<task_data<T>> m_data;
};

} // namespace detail

template <typename T>
class task : public detail::task_holder<T> {
    using detail::task_holder<T>::m_data;

public:
    task() = default;
    task(task&&) noexcept = default;
    task& operator=(task&&) noexcept = default;
    task(const task&) = delete;
    task& operator=(const task&) = delete;

    // Waits, rethrows the task's exception, and moves the value out; the task is empty afterwards.
    T get() {
        auto data = std::move(checked_ptr());
        m_data.reset();
        data->wait();
        data->rethrow_if_failed();
        if constexpr (!std::is_void_v<T>) return std::move(data->value());
    }

    // The task becomes empty; the shared task refers to the same work.
    shared_task<T> share() {
        auto data = std::move(checked_ptr());
        m_data.reset();
        return detail::task_access::make<shared_task<T>>(std::move(data));
    }

    // The task becomes empty; the returned task finishes after the continuation.
    template <typename Sched, typename F>
    auto then(Sched& scheduler, F&& f) {
        auto data = std::move(checked_ptr());
        m_data.reset();
        return detail::make_continuation<task<T>>(scheduler, std::move(data), std::forward<F>(f));
    }
    template <typename F>
    auto then(F&& f) {
        return then(default_threadpool_scheduler(), std::forward<F>(f));
    }

private:
    friend struct detail::task_access;
    std::shared_ptr<detail::task_data<T>>& checked_ptr() {
        this->checked();
        return m_data;
    }
};

template <typename T>
class shared_task : public detail::task_holder<T> {
    using detail::task_holder<T>::m_data;
    using detail::task_holder<T>::checked;

public:
    shared_task() = default;

    // Waits and rethrows the task's exception; the value stays in the task.
    typename detail::shared_get<T>::type get() const {
        const auto& data = checked();
        data.wait();
        data.rethrow_if_failed();
        if constexpr (!std::is_void_v<T>) return m_data->value();
    }

    template <typename Sched, typename F>
    auto then(Sched& scheduler, F&& f) const {
        checked();
        return detail::make_continuation<shared_task<T>>(scheduler, m_data, std::forward<F>(f));
    }
    template <typename F>
    auto then(F&& f) const {
        return then(default_threadpool_scheduler(), std::forward<F>(f));
    }

private:
    friend struct detail::task_access;
};

// A one-shot promise. Its task finishes when the event is set or given an exception; an event
// destroyed unset makes its task fail with abandoned_event_task.
template <typename T>
class event_task {
public:
    event_task() : m_data(std::make_shared<detail::task_data<T>>()) {}
    event_task(event_task&&) noexcept = default;
    event_task& operator=(event_task&& other) noexcept {
        if (this != &other) {
            abandon();
            m_data = std::move(other.m_data);
            m_task_taken = other.m_task_taken;
        }
        return *this;
    }
    event_task(const event_task&) = delete;
    event_task& operator=(const event_task&) = delete;
    ~event_task() { abandon(); }

    // The task of the event; it can be taken once.
    task<T> get_task() {
        if (!m_data) detail::throw_empty_task();
        if (m_task_taken) throw std::logic_error("The task of this event was already taken");
        m_task_taken = true;
        return detail::task_access::make<task<T>>(m_data);
    }

    // Each returns true when this call finished the task, false when the event was set before.
    template <typename... Args>
    bool set(Args&&... args) {
        if (!m_data) detail::throw_empty_task();
        if (!m_data->claim()) return false;
        m_data->set_value(std::forward<Args>(args)...);
        return true;
    }
    bool set_exception(std::exception_ptr error) {
        if (!m_data) detail::throw_empty_task();
        if (!m_data->claim()) return false;
        m_data->fail(std::move(error));
        return true;
    }

private:
    void abandon() noexcept {
        if (m_data && m_data->claim()) m_data->fail(std::make_exception_ptr(abandoned_event_task()));
    }
    std::shared_ptr<detail::task_data<T>> m_data;
    bool m_task_taken = false;
};

// Runs f() on `scheduler`.
template <typename Sched, typename F>
auto spawn(Sched& scheduler, F&& f) {
    using Func = std::decay_t<F>;
    using R = std::invoke_result_t<Func&>;
    using V = detail::unwrapped_t<R>;
    auto data = std::make_shared<detail::task_data<V>>();
    data->body = [func = Func(std::forward<F>(f))](detail::task_base& self) mutable {
        detail::finish_with<V>(self, [&]() -> R { return func(); });
    };
    detail::schedule_on(scheduler, data);
    return detail::task_access::make<task<V>>(std::move(data));
}
template <typename F>
auto spawn(F&& f) {
    return spawn(default_threadpool_scheduler(), std::forward<F>(f));
}

// Already finished tasks.
inline task<void> make_task() {
    auto data = std::make_shared<detail::task_data<void>>();
    data->set_value();
    return detail::task_access::make<task<void>>(std::move(data));
}
template <typename T>
task<std::decay_t<T>> make_task(T&& value) {
    auto data = std::make_shared<detail::task_data<std::decay_t<T>>>();
    data->set_value(std::forward<T>(value));
    return detail::task_access::make<task<std::decay_t<T>>>(std::move(data));
}
template <typename T>
task<T> make_exception_task(std::exception_ptr error) {
    auto data = std::make_shared<detail::task_data<T>>();
    data->fail(std::move(error));
    return detail::task_access::make<task<T>>(std::move(data));
}

// A task that finishes when every task of the range has finished (successfully or not) and holds
// them, in order. It never fails itself; read each task for its outcome. Tasks are copied from the
// range when they are shared tasks and moved out of it otherwise.
template <typename Iter>
auto when_all(Iter begin, Iter end) {
    using Task = typename std::iterator_traits<Iter>::value_type;
    using Result = std::vector<Task>;
    struct state {
        Result tasks;
        std::atomic<std::size_t> remaining{0};
        std::shared_ptr<detail::task_data<Result>> result = std::make_shared<detail::task_data<Result>>();
    };
    auto st = std::make_shared<state>();
    for (; begin != end; ++begin) {
        if constexpr (std::is_copy_constructible_v<Task>)
            st->tasks.push_back(*begin);
        else
            st->tasks.push_back(std::move(*begin));
    }
    std::vector<std::shared_ptr<detail::task_base>> parts;
    parts.reserve(st->tasks.size());
    for (const auto& t : st->tasks) {
        const auto& data = detail::task_access::data(t);
        if (!data) detail::throw_empty_task();
        parts.push_back(data);
    }
    auto result = st->result;
    if (parts.empty()) {
        result->set_value();
    } else {
        st->remaining.store(parts.size());
        for (const auto& part : parts) {
            part->on_finish([st] {
                if (st->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    st->result->set_value(std::move(st->tasks));
            });
        }
    }
    return detail::task_access::make<task<Result>>(std::move(result));
}
template <typename Range>
auto when_all(Range&& tasks) {
    return when_all(std::begin(tasks), std::end(tasks));
}

} // namespace async
