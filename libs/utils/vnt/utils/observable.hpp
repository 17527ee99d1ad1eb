#pragma once
// The engine's listener set: a thread-safe, ordered list of listener pointers. P is the stored
// pointer type: std::shared_ptr<L> (the set keeps each listener alive while subscribed) or
// std::weak_ptr<L> (the subscriber keeps it alive; an expired element counts as empty).
//
// Repeats and empty pointers are allowed; empty elements are never called and are dropped by the
// next notification. A listener must not call any operation of the same set from inside its own
// notification (the set's lock is held in shared mode while listeners run).
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace vnt {

template <typename P>
class smart_ptr_observable {
public:
    using listener_type = typename P::element_type;

    smart_ptr_observable() = default;
    smart_ptr_observable(const smart_ptr_observable&) = delete;
    smart_ptr_observable& operator=(const smart_ptr_observable&) = delete;

    void subscribe(const P& listener) {
        std::unique_lock lock(m_mutex);
        m_listeners.push_back(listener);
    }

    // Removes the first element that denotes the same listener object (addresses compared). An
    // empty pointer denotes no listener and removes nothing.
    void unsubscribe(const P& listener) {
        std::unique_lock lock(m_mutex);
        const auto target = get_shared_ptr(listener);
        if (!target) return;
        auto found = std::find_if(m_listeners.begin(), m_listeners.end(),
                                  [&](const P& element) { return get_shared_ptr(element) == target; });
        if (found != m_listeners.end()) m_listeners.erase(found);
    }

    // Calls `call` once for every live listener in subscription order. An exception from `call`
    // ends the pass and reaches the caller.
    void notify_call(const std::function<void(listener_type&)>& call) {
        bool found_empty = false;
        {
            std::shared_lock lock(m_mutex);
            for (const P& element : m_listeners) {
                if (auto listener = get_shared_ptr(element)) {
                    call(*listener);
                } else {
                    found_empty = true;
                }
            }
        }
        if (found_empty) {
            std::unique_lock lock(m_mutex);
            std::erase_if(m_listeners, [](const P& element) { return !get_shared_ptr(element); });
        }
    }

    void clear() {
        std::unique_lock lock(m_mutex);
        m_listeners.clear();
    }

    // True when the list has no element (empty pointers count as elements).
    bool empty() const {
        std::shared_lock lock(m_mutex);
        return m_listeners.empty();
    }

private:
    static std::shared_ptr<listener_type> get_shared_ptr(const std::shared_ptr<listener_type>& element) {
        return element;
    }
    static std::shared_ptr<listener_type> get_shared_ptr(const std::weak_ptr<listener_type>& element) {
        return element.lock();
    }

    mutable std::shared_mutex m_mutex;
    std::vector<P> m_listeners;
};

} // namespace vnt
