/*
 * Feeds touches and gestures into the input manager and checks the events it publishes on the
 * event bus. The fixture subscribes to both event types and appends a copy of each event to a
 * list, so a test makes its calls first and then compares the list with a table in call order.
 * This relies on the callbacks running during the publishing call, since no test waits or pumps
 * the bus. The manager also remembers active touches between calls, so the order of touch calls
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vnt/effect_player/internal/input_manager.hpp"
#include "vnt/types/bus_events.hpp"
#include "vnt/utils/event_manager.hpp"

namespace {

using vnt::gesture_event;
using vnt::touch_event;
using touch_map = vnt::interfaces::input_manager::touch_map;

// Collects what the input manager publishes, as the bus hands it to instant callbacks.
class input_manager_test : public ::testing::Test {
protected:
    input_manager_test() {
        bus.register_callback_for_event(
            [this](const vnt::event_manager::event& e) {
                // The cast is unchecked; it is valid because this callback is registered for the
                // id of touch_event alone. The event is copied, so the list does not depend on its
                // lifetime.
                touches.push_back(*std::static_pointer_cast<const touch_event>(e));
            },
            touch_event::get_id());
        bus.register_callback_for_event(
            [this](const vnt::event_manager::event& e) {
                gestures.push_back(*std::static_pointer_cast<const gesture_event>(e));
            },
            gesture_event::get_id());
    }

    // Each touch lies at x plus its id, which lets a position reveal the call it came from: touch
    // 2 is at 2 by default and at 52 when x is 50.
    static touch_map map_of(std::vector<std::int64_t> ids, float x = 0.f) {
        touch_map result;
        for (auto id : ids) result.emplace(id, vnt::interfaces::touch(x + float(id), 0.f, id));
        return result;
    }

    static std::vector<std::int64_t> ids_of(const touch_event& e) {
        std::vector<std::int64_t> ids;
        for (const auto& entry : e.touches) ids.push_back(entry.first);
        // Sorted so that comparisons do not depend on the iteration order of the map.
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared before the manager that is constructed with it and therefore also destroyed after
    // it.
    vnt::event_manager bus;
    vnt::input_manager input{bus};
    std::vector<touch_event> touches;
    std::vector<gesture_event> gestures;
};

TEST_F(input_manager_test, touches_began_ended_and_forced_endings) {
    using kind = touch_event::event_type;
    input.on_touches_began(map_of({1, 2}));
    input.on_touches_moved(map_of({7}));       // never began: published, not made active
    input.on_touches_began(map_of({2}, 50.f)); // already active: keeps its first position
    input.on_touches_ended(map_of({1}));
    // Ends whatever is still active, here touch 2. The second call finds nothing active and still
    // publishes an ended event, with an empty map.
    input.force_touches_ended();
    input.force_touches_ended();
    input.on_touches_began(map_of({3, 4}));
    // Cancelling also removes a touch from the active ones, so the forced ending that follows
    // names only 4.
    input.on_touches_cancelled(map_of({3}));
    input.force_touches_ended();

    struct expected {
        kind type;
        std::vector<std::int64_t> ids;
    };
    // One row for each of the nine calls above, in the same order.
    const std::vector<expected> table{
        {kind::touches_began, {1, 2}}, {kind::touches_moved, {7}},     {kind::touches_began, {2}},
        {kind::touches_ended, {1}},    {kind::touches_ended, {2}},     {kind::touches_ended, {}},
        {kind::touches_began, {3, 4}}, {kind::touches_cancelled, {3}}, {kind::touches_ended, {4}},
    };
    ASSERT_EQ(touches.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(touches[i].type, table[i].type) << i;
        EXPECT_EQ(ids_of(touches[i]), table[i].ids) << i;
    }
    // The forced ending carries the position touch 2 began with, not the repeated one.
    EXPECT_EQ(touches[4].touches.at(2).x, 2.f);
    EXPECT_EQ(touches[1].touches.at(7).x, 7.f);
    EXPECT_TRUE(gestures.empty());
}

TEST_F(input_manager_test, swipe_components_are_truncated_and_bounded) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct sample {
        float dx, dy;
        std::int64_t x, y;
    };
    // Fractions are cut towards zero, so 2.9 gives 2 and -1.7 gives -1. NaN becomes 0, and values
    // beyond the 64-bit range stop at its ends; a plain cast of those would be undefined
    // behaviour. The last row holds powers of two that a float represents exactly, so they must
    // pass unchanged, the lower limit included.
    const std::vector<sample> table{
        {2.9f, -1.7f, 2, -1},
        {std::nanf(""), -0.5f, 0, 0},
        {1e30f, -1e30f, max, min},
        {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), max, min},
        {-9223372036854775808.0f, 4611686018427387904.0f, min, 4611686018427387904},
    };
    for (const sample& s : table) input.on_swipe_gesture(s.dx, s.dy);
    ASSERT_EQ(gestures.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(gestures[i].type, gesture_event::event_type::swipe);
        // Throws if the swipe carries another kind of payload, which fails the test.
        const auto& components = std::get<std::pair<std::int64_t, std::int64_t>>(gestures[i].data);
        EXPECT_EQ(components.first, table[i].x) << i;
        EXPECT_EQ(components.second, table[i].y) << i;
    }
}

TEST_F(input_manager_test, each_gesture_publishes_its_kind_and_payload) {
    using kind = gesture_event::event_type;
    input.on_rotation_gesture(0.25f);
    input.on_scale_gesture(1.5f);
    // The touch id 9 has no counterpart in the table: a tap publishes only its position.
    input.on_double_tap_gesture(vnt::interfaces::touch(3.f, 4.f, 9));
    input.on_long_tap_gesture(vnt::interfaces::touch(5.5f, 6.f, 1));
    input.on_gesture_ended("pinch");

    const std::vector<std::pair<kind, gesture_event::data_t>> table{
        {kind::rotation, 0.25f},
        {kind::scale, 1.5f},
        {kind::double_tap, std::pair<float, float>(3.f, 4.f)},
        {kind::long_tap, std::pair<float, float>(5.5f, 6.f)},
        {kind::gesture_ended, std::string("pinch")},
    };
    ASSERT_EQ(gestures.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(gestures[i].type, table[i].first) << i;
        // Comparing the variants checks both the alternative held and its value.
        EXPECT_EQ(gestures[i].data, table[i].second) << i;
    }
    EXPECT_TRUE(touches.empty());
}

} // namespace
