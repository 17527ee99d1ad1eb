#pragma once
// Typed event objects. Every per-frame result, the camera image and every bus message is an event:
// a class T deriving from base_event<T, 6>, so that containers can hold events of all kinds through
// base_event_iface and find them again by type id. Pooled events are made with make_unique_event:
// each type has a pool of six objects in static storage and falls back to the heap when the pool is
// full; the deleter that comes with the pointer returns every object to where it came from.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "vnt/utils/pool_allocator.hpp"
#include "vnt/utils/type_id.hpp"

namespace vnt {

class base_event_iface {
public:
    base_event_iface() = default;
    base_event_iface(const base_event_iface&) = default;
    base_event_iface& operator=(const base_event_iface&) = default;
    virtual ~base_event_iface() = default;

    virtual unsigned int get_type_id() const = 0;
};

// The number of objects in the pool of every event type.
inline constexpr std::size_t event_pool_size = 6;

using event_deleter = std::function<void(const base_event_iface*)>;

// The owning pointer in which containers hold events of any type.
using event_ptr = std::unique_ptr<const base_event_iface, event_deleter>;

template <typename T>
using unique_event_ptr = std::unique_ptr<T, event_deleter>;

// Base of the event class T. Aligned to 16 bytes, so every event object starts on a 16-byte
// boundary wherever it lives (pool, heap, make_shared block or stack). Carries no data of its own.
template <typename T, std::size_t N = event_pool_size>
class alignas(16) base_event : public base_event_iface, public identified_class<unsigned int, T> {
public:
    // The type id of T.
    static inline const unsigned int id = identified_class<unsigned int, T>::get_id();

    base_event() = default;
    base_event(const base_event&) = default;
    base_event(base_event&&) noexcept = default;
    base_event& operator=(const base_event&) = default;
    base_event& operator=(base_event&&) noexcept = default;
    ~base_event() override = default;

    // Equal to id; computed from the type itself so that it is right even in code that runs before
    // the static initialiser of id.
    unsigned int get_type_id() const override { return identified_class<unsigned int, T>::get_id(); }
};

// An event carrying one value. N only makes distinct types of events with the same value type.
template <typename V, unsigned int N>
struct simple_event : base_event<simple_event<V, N>> {
    simple_event() : value() {}
    explicit simple_event(V v) : value(std::move(v)) {}

    V value;
};

// An event whose presence in a frame is the whole message.
template <unsigned int N>
struct empty_event : base_event<empty_event<N>> {
    empty_event() = default;
};

// Makes a pooled event of type T from constructor arguments (a copy, a move or anything else T can
// be built from). Converts to event_ptr and to std::shared_ptr<const base_event_iface>.
template <typename T, typename... Args>
unique_event_ptr<T> make_unique_event(Args&&... args) {
    return allocate_unique<T, static_pool_allocator_fallback<T, event_pool_size, std::allocator>, event_deleter>(
        {}, std::forward<Args>(args)...);
}

} // namespace vnt
