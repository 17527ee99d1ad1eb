#pragma once
// Fixed per-type pools of event objects with a heap fallback.
//
// static_pool_allocator<T, N> owns N slots of raw memory for objects of T in static storage and a
// stack of the free slot indices guarded by a spin lock. A fresh pool hands out slots N-1 ... 0; a
// freed slot is the next one handed out. static_pool_allocator_fallback takes objects from the pool
// and from the heap (F<T>) when the pool is full, and gives each object back to where it came from,
// decided by its address alone. All state is static and set up by constant initialisation, so pools
// are usable from any static initialiser.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>

namespace vnt {

// Scoped lock on an atomic flag: spins without pause or back-off. Not reentrant.
class spin_lock {
public:
    explicit spin_lock(std::atomic_flag& flag) noexcept : m_flag(flag) {
        while (m_flag.test_and_set(std::memory_order_acquire)) {}
    }
    ~spin_lock() { m_flag.clear(std::memory_order_release); }
    spin_lock(const spin_lock&) = delete;
    spin_lock& operator=(const spin_lock&) = delete;

private:
    std::atomic_flag& m_flag;
};

namespace detail {
template <std::size_t N>
constexpr std::array<unsigned int, N> ascending_indices() {
    std::array<unsigned int, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<unsigned int>(i);
    return out;
}
} // namespace detail

template <typename T, std::size_t N>
class static_pool_allocator {
    // The slot block: N slots of sizeof(T) bytes, aligned for T. Nothing is constructed here until
    // a slot is handed out.
    alignas(alignof(T)) static inline unsigned char slots[N * sizeof(T)];

public:
    using value_type = T;

    struct static_data_t {
        std::array<unsigned int, N> free_indices; // stack of free slot indices
        std::size_t top;                          // just past the last free index; N when all are free
        std::atomic_flag lock_flag;
        unsigned char* storage; // slot 0
    };

    // One slot when one is free and n <= 1, else null. Never throws, never touches the heap.
    static T* allocate(std::size_t n, const std::nothrow_t&) noexcept {
        spin_lock lock(static_data.lock_flag);
        if (n > 1 || !_have_free()) return nullptr;
        return _allocate();
    }

    // Puts the slot at p back on the stack. p must be a slot of this pool that is in use.
    static void deallocate(T* p, std::size_t /*n*/) noexcept {
        const auto index = static_cast<unsigned int>(
            (reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(static_data.storage)) / sizeof(T));
        spin_lock lock(static_data.lock_flag);
        static_data.free_indices[static_data.top] = index;
        ++static_data.top;
    }

    // Whether p lies in the slot block. Takes no lock: storage never changes.
    static bool is_mine(const T* p) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        const auto first = reinterpret_cast<std::uintptr_t>(static_data.storage);
        return address >= first && address < first + N * sizeof(T);
    }

    // The pool's state; tests and diagnostics read it, only this class changes it.
    static constinit inline static_data_t static_data = {detail::ascending_indices<N>(), N, {}, slots};

private:
    static bool _have_free() noexcept { return static_data.top != 0; }

    static T* _allocate() noexcept {
        --static_data.top;
        const unsigned int index = static_data.free_indices[static_data.top];
        return reinterpret_cast<T*>(static_data.storage + index * sizeof(T));
    }
};

// The allocator through which events are made: the pool of T first, then F<T>.
template <typename T, std::size_t N, template <typename> class F = std::allocator>
class static_pool_allocator_fallback {
public:
    using value_type = T;
    using pool = static_pool_allocator<T, N>;

    template <typename U>
    struct rebind {
        using other = static_pool_allocator_fallback<U, N, F>;
    };

    static_pool_allocator_fallback() noexcept = default;
    template <typename U>
    static_pool_allocator_fallback(const static_pool_allocator_fallback<U, N, F>&) noexcept {}

    T* allocate(std::size_t n) {
        if (T* p = pool::allocate(n, std::nothrow)) return p;
        F<T> heap;
        return std::allocator_traits<F<T>>::allocate(heap, n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (pool::is_mine(p)) {
            pool::deallocate(p, n);
        } else {
            F<T> heap;
            std::allocator_traits<F<T>>::deallocate(heap, p, n);
        }
    }

    template <typename U>
    bool operator==(const static_pool_allocator_fallback<U, N, F>&) const noexcept {
        return true;
    }
};

// Makes one T through alloc and returns it with a deleter that destroys it and gives the memory
// back through the same allocator. Deleter is called with a base pointer of T (events use
// std::function<void(const base_event_iface*)>) and converts it back with a static downcast.
template <typename T, typename Alloc, typename Deleter, typename... Args>
std::unique_ptr<T, Deleter> allocate_unique(Alloc alloc, Args&&... args) {
    using traits = typename std::allocator_traits<Alloc>::template rebind_traits<T>;
    typename traits::allocator_type typed(alloc);
    T* p = traits::allocate(typed, 1);
    try {
        traits::construct(typed, p, std::forward<Args>(args)...);
    } catch (...) {
        traits::deallocate(typed, p, 1);
        throw;
    }
    return std::unique_ptr<T, Deleter>(
        p, Deleter([typed = std::move(typed)](auto* object) mutable {
            T* self =
                static_cast<T*>(const_cast<std::remove_const_t<std::remove_pointer_t<decltype(object)>>*>(object));
            traits::destroy(typed, self);
            traits::deallocate(typed, self, 1);
        }));
}

} // namespace vnt
