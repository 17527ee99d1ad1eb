#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "vnt/utils/event.hpp"

// Counts every use of the global allocation functions in this program.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
    allocations.fetch_add(1);
    if (void* p = std::aligned_alloc(static_cast<std::size_t>(align), (size + static_cast<std::size_t>(align) - 1) &
                                                                          ~(static_cast<std::size_t>(align) - 1)))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

struct payload_event : vnt::base_event<payload_event, 6> {
    explicit payload_event(int v) : value(v) {}
    int value;
};

TEST(pooled_events, up_to_six_live_objects_take_nothing_from_the_heap) {
    std::vector<vnt::event_ptr> held;
    held.reserve(7);
    const long before = allocations.load();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) held.push_back(vnt::make_unique_event<payload_event>(i));
        held.clear();
    }
    EXPECT_EQ(allocations.load() - before, 0); // neither the objects nor their deleters allocate

    for (int i = 0; i < 7; ++i) held.push_back(vnt::make_unique_event<payload_event>(i));
    EXPECT_EQ(allocations.load() - before, 1); // the seventh comes from the heap
    held.clear();
}

} // namespace
