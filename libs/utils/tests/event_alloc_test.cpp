#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "vnt/utils/event.hpp"

// Counts every use of the global allocation functions in this program.
#include "vnt/test/allocation_count.hpp"

namespace {

struct payload_event : vnt::base_event<payload_event, 6> {
    explicit payload_event(int v) : value(v) {}
    int value;
};

TEST(pooled_events, up_to_six_live_objects_take_nothing_from_the_heap) {
    std::vector<vnt::event_ptr> held;
    held.reserve(7);
    const long before = vnt::test::allocations.load();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 6; ++i) held.push_back(vnt::make_unique_event<payload_event>(i));
        held.clear();
    }
    EXPECT_EQ(vnt::test::allocations.load() - before, 0); // neither the objects nor their deleters allocate

    for (int i = 0; i < 7; ++i) held.push_back(vnt::make_unique_event<payload_event>(i));
    EXPECT_EQ(vnt::test::allocations.load() - before, 1); // the seventh comes from the heap
    held.clear();
}

} // namespace
