/*
 * Exercises a container that files the events of one frame by their type: adding, looking up,
 * taking, replacing, swapping, resetting and use from several threads. Two small events carrying
 * an int fill it, so the value tells entries of one type apart. Lookups lend a pointer or
 * reference into the container, whereas taking hands over ownership and uncovers the next older
 * entry. The fill and expect helpers work as a pair: both derive the frame's numbers from one
 * seed, so they must be changed together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/types/frame_data.hpp"

namespace {

struct tag_a : vnt::base_event<tag_a> {
    explicit tag_a(int v = 0) : value(v) {}
    int value;
};
struct tag_b : vnt::base_event<tag_b> {
    explicit tag_b(int v = 0) : value(v) {}
    int value;
};

// The cast is unchecked, so T must be the event's real type. A null event gives -1, which turns a
// missing entry into a plain value mismatch; tests should therefore store non-negative values.
template <typename T>
int value_of(const vnt::base_event_iface* e) {
    return e ? static_cast<const T*>(e)->value : -1;
}

// The values of the entries of type T, oldest first, as the container walks them when taken.
std::vector<int> drain(vnt::frame_data& fd, unsigned int id) {
    // Each take removes the newest remaining entry, so adding 1, 2, 3 yields {3, 2, 1}. The null
    // pointer for an exhausted id ends the loop. The cast is fixed to tag_a, so id has to be that
    // type's id.
    std::vector<int> newest_first;
    while (auto e = fd.take_data(id)) newest_first.push_back(static_cast<const tag_a*>(e.get())->value);
    return newest_first;
}

TEST(frame_data, a_new_container_is_empty) {
    vnt::frame_data fd;
    EXPECT_EQ(fd.frame_number, 0u);
    // Starting at -1 keeps a frame stamped 0 distinguishable from one that was never stamped.
    EXPECT_EQ(fd.timestamp_us, -1);
    EXPECT_EQ(fd.recognition_start_ns, 0u);
    EXPECT_EQ(fd.recognition_duration_ns, 0u);
    EXPECT_EQ(fd.try_get_data(tag_a::get_id()), nullptr);
    EXPECT_EQ(fd.try_get_data<tag_a>(), nullptr);
    EXPECT_EQ(fd.take_data(tag_a::get_id()), nullptr);
    vnt::test::capture_stderr err;
    try {
        fd.get_data<tag_a>();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No event with id \"" + std::to_string(tag_a::get_id()) + "\" in frame_data");
    }
    EXPECT_EQ(err.text(), ""); // nothing is logged
}

TEST(frame_data, lookups_see_the_newest_event_and_take_uncovers_older_ones) {
    vnt::frame_data fd;
    fd.add_new_data<tag_a>(1);
    fd.add_new_data<tag_b>(10);
    fd.add_new_data<tag_a>(2);
    EXPECT_EQ(fd.get_data<tag_a>().value, 2);
    EXPECT_EQ(fd.get_data<tag_b>().value, 10);

    // The taken event now belongs to this variable; the container falls back to the entry with
    // value 1.
    auto taken = fd.take_data(tag_a::get_id());
    EXPECT_EQ(value_of<tag_a>(taken.get()), 2);
    EXPECT_EQ(fd.get_data<tag_a>().value, 1);
    EXPECT_EQ(value_of<tag_a>(fd.take_data(tag_a::get_id()).get()), 1);
    EXPECT_EQ(fd.take_data(tag_a::get_id()), nullptr);
    EXPECT_EQ(fd.get_data<tag_b>().value, 10);
}

TEST(frame_data, the_dynamic_type_decides_the_key) {
    vnt::frame_data fd;
    // Only the static type is erased here. The entry must still be found under tag_b, so the key
    // has to come from the object itself.
    vnt::event_ptr as_base = vnt::make_unique_event<tag_b>(5);
    fd.add_data(std::move(as_base));
    EXPECT_EQ(fd.try_get_data<tag_a>(), nullptr);
    EXPECT_EQ(fd.get_data<tag_b>().value, 5);
    EXPECT_EQ(&fd.get_data(tag_b::get_id()), fd.try_get_data<tag_b>());
}

TEST(frame_data, replace_removes_every_event_of_the_type_and_keeps_the_others_in_order) {
    vnt::frame_data fd;
    fd.add_new_data<tag_a>(1);
    fd.add_new_data<tag_b>(10);
    fd.add_new_data<tag_a>(2);
    fd.add_new_data<tag_b>(20);
    fd.add_new_data<tag_a>(3);
    // Entries 1, 2 and 3 all go, not just the newest, while the interleaved 10 and 20 keep their
    // order.
    fd.replace_data(vnt::make_unique_event<tag_a>(4));
    EXPECT_EQ(drain(fd, tag_a::get_id()), (std::vector<int>{4}));
    EXPECT_EQ(value_of<tag_b>(fd.take_data(tag_b::get_id()).get()), 20);
    EXPECT_EQ(value_of<tag_b>(fd.take_data(tag_b::get_id()).get()), 10);

    // Replacing a type that is absent adds it.
    fd.replace_data(vnt::make_unique_event<tag_b>(30));
    EXPECT_EQ(fd.get_data<tag_b>().value, 30);
}

TEST(frame_data, empty_event_pointers_are_refused) {
    vnt::frame_data fd;
    vnt::test::capture_stderr err;
    EXPECT_THROW(fd.add_data(nullptr), std::runtime_error);
    EXPECT_THROW(fd.replace_data(nullptr), std::runtime_error);
    EXPECT_EQ(fd.try_get_data(0), nullptr);
}

// Every field gets a different multiple of the seed: 7 becomes 7, 70, 700 and 7000. Two fields
// mixed up in a swap would therefore show.
void fill(vnt::frame_data& fd, int a, uint64_t number) {
    fd.add_new_data<tag_a>(a);
    fd.frame_number = number;
    fd.timestamp_us = static_cast<int64_t>(number) * 10;
    fd.recognition_start_ns = number * 100;
    fd.recognition_duration_ns = number * 1000;
}

void expect_filled(const vnt::frame_data& fd, int a, uint64_t number) {
    EXPECT_EQ(value_of<tag_a>(fd.try_get_data<tag_a>()), a);
    EXPECT_EQ(fd.frame_number, number);
    EXPECT_EQ(fd.timestamp_us, static_cast<int64_t>(number) * 10);
    EXPECT_EQ(fd.recognition_start_ns, number * 100);
    EXPECT_EQ(fd.recognition_duration_ns, number * 1000);
}

void expect_empty(const vnt::frame_data& fd) {
    EXPECT_EQ(fd.try_get_data<tag_a>(), nullptr);
    EXPECT_EQ(fd.frame_number, 0u);
    EXPECT_EQ(fd.timestamp_us, -1);
    EXPECT_EQ(fd.recognition_start_ns, 0u);
    EXPECT_EQ(fd.recognition_duration_ns, 0u);
}

TEST(frame_data, swap_and_moves_exchange_every_member) {
    vnt::frame_data first, second;
    fill(first, 1, 7);
    fill(second, 2, 9);
    // Remembered before the swap, to prove that the event object changes container without
    // changing address.
    const tag_a* event_of_first = first.try_get_data<tag_a>();
    first.swap(second);
    expect_filled(first, 2, 9);
    expect_filled(second, 1, 7);
    EXPECT_EQ(second.try_get_data<tag_a>(), event_of_first); // events never move in memory

    vnt::frame_data moved(std::move(first));
    expect_filled(moved, 2, 9);
    // Reading the source after the move is deliberate: it must equal a newly built container,
    // timestamp -1 included.
    expect_empty(first);

    // Move assignment swaps: the source receives the target's former contents.
    moved = std::move(second);
    expect_filled(moved, 1, 7);
    expect_filled(second, 2, 9);
}

// Counts destructions through a pointer to the test's own int, which must outlive every event that
// refers to it.
struct slot_event : vnt::base_event<slot_event> {
    explicit slot_event(int* destroyed) : destroyed(destroyed) {}
    ~slot_event() override { ++*destroyed; }
    int* destroyed;
};

TEST(frame_data, resetting_a_frame_returns_each_pool_slot_once) {
    using pool = vnt::static_pool_allocator<slot_event, vnt::event_pool_size>;
    int destroyed = 0;
    vnt::frame_data fd;
    for (int i = 0; i < 8; ++i) fd.add_new_data<slot_event>(&destroyed); // six slots and two heap objects
    fd.add_new_data<tag_a>(1);
    // top is the number of free slots, so 0 means the first six events used up the pool.
    EXPECT_EQ(pool::static_data.top, 0u);

    // Move assignment swaps, and the temporary dies at the end of this statement, so all eight
    // destructors have run before the next line.
    fd = vnt::frame_data(); // the engine's reset: the temporary takes the old events away
    EXPECT_EQ(destroyed, 8);
    expect_empty(fd);
    // Only the first top entries of free_indices are meaningful. Sorting makes the check
    // independent of the order of return; a slot returned twice, or a heap object pushed as a
    // slot, would spoil the 0 to 5 sequence.
    std::vector<unsigned int> stack(pool::static_data.free_indices.begin(),
                                    pool::static_data.free_indices.begin() + static_cast<long>(pool::static_data.top));
    std::sort(stack.begin(), stack.end());
    EXPECT_EQ(stack, (std::vector<unsigned int>{0, 1, 2, 3, 4, 5}));
}

TEST(frame_data, a_found_event_stays_valid_while_other_threads_add_events) {
    vnt::frame_data fd;
    fd.add_new_data<tag_b>(77);
    // Fetched before the writers start; later additions must neither move nor hide this event.
    const tag_b* found = fd.try_get_data<tag_b>();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) fd.add_new_data<tag_a>(i);
        });
    std::thread reader([&] {
        while (!stop.load()) {
            if (fd.try_get_data<tag_b>() != found || found->value != 77) ADD_FAILURE() << "lost the event";
            // The result is ignored. The call matters because it looks up the very type that the
            // writers are adding.
            fd.try_get_data<tag_a>();
        }
    });
    // Joining the writers before setting stop keeps the reader running through the whole writing
    // phase.
    for (auto& w : writers) w.join();
    stop.store(true);
    reader.join();
    EXPECT_EQ(found->value, 77);
    // Two writers with 2000 additions each: a lost insertion would leave fewer than 4000 entries.
    EXPECT_EQ(drain(fd, tag_a::get_id()).size(), 4000u);
}

} // namespace
