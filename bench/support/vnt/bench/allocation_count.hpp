#pragma once
// Every heap allocation of the program counted in vnt::bench::allocations: the global allocation
// functions replaced over malloc and free. Include it in exactly one source file of a program (it
// defines them). GCC pairs the replaced operator new with free and would warn, so the warning is
// off for the rest of that file.
#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vnt::bench {
inline std::atomic<long> allocations{0};
} // namespace vnt::bench

void* operator new(std::size_t size) {
    vnt::bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
