#pragma once
// The program's C++ heap allocations counted, through the global allocation functions replaced over
// malloc and free: vnt::test::allocations counts every one, vnt::test::counted_allocations those whose
// size vnt::test::counted_size picks (every one while it is null), for a test that watches one kind
// of allocation (a frame's buffers):
//
//   vnt::test::counted_size = [](std::size_t bytes) { return bytes >= 1920 * 1080 / 4; };
//   const long before = vnt::test::counted_allocations.load();
//
// Include it in exactly one source file of a program (it defines the functions). GCC pairs the
// replaced operator new with free and would warn, so the warning is off for the rest of that file.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vnt::test {

inline std::atomic<long> allocations{0};
inline std::atomic<long> counted_allocations{0};
inline std::atomic<bool (*)(std::size_t)> counted_size{nullptr};

namespace allocation_count_detail {

inline void* allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto picks = counted_size.load(std::memory_order_relaxed);
    if (!picks || picks(size)) counted_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

inline void* allocate(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    allocations.fetch_add(1, std::memory_order_relaxed);
    const auto picks = counted_size.load(std::memory_order_relaxed);
    if (!picks || picks(size)) counted_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::aligned_alloc(align, (size + align - 1) & ~(align - 1))) return p;
    throw std::bad_alloc();
}

} // namespace allocation_count_detail

} // namespace vnt::test

void* operator new(std::size_t size) { return vnt::test::allocation_count_detail::allocate(size); }
void* operator new[](std::size_t size) { return vnt::test::allocation_count_detail::allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    return vnt::test::allocation_count_detail::allocate(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return vnt::test::allocation_count_detail::allocate(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
