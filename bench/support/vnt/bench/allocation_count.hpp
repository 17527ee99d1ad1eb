#pragma once
// Every heap allocation of a benchmark counted: the C++ allocations by vnt/test/allocation_count.hpp
// (vnt::test::allocations), and vnt::bench::heap_blocks every block from the C allocator, whichever
// library asks for it (Eigen, OpenCV and XNNPACK call malloc themselves; a C++ allocation is one of
// these blocks too). Include it in exactly one source file of a program (it defines them).
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "vnt/test/allocation_count.hpp"

namespace vnt::bench {
inline std::atomic<long> heap_blocks{0};
} // namespace vnt::bench

// glibc's own entry points; the program's definitions below take the place of the C library's for
// every library of the process.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
    vnt::bench::heap_blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    vnt::bench::heap_blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
    if (!p) vnt::bench::heap_blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    vnt::bench::heap_blocks.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
    void* p = memalign(alignment, size);
    if (!p) return 12; // ENOMEM
    *out = p;
    return 0;
}
}
