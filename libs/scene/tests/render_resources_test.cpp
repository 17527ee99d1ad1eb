/*
 * Checks the bookkeeping behind the renderer's handlers and the casts from scene enumerations to
 * framework ones. The manager and the pool both use positions as handlers, and the tests pin which
 * position comes next and which handlers are refused, including 64-bit values that look valid in
 * their lower half. The pool is also followed through release, reuse and the hand-over of its
 * contents. The casts run from tables of codes in which refused inputs carry the expected error
 * text. The tests are independent of each other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "scene_testing.hpp"
#include "vnt/scene/internal/render/fxr_renderer/builders/fxr_resources_manager.hpp"
#include "vnt/scene/internal/render/fxr_renderer/misc/types_casts.hpp"
#include "vnt/scene/internal/render/fxr_renderer/resources_pool.hpp"

namespace {

using namespace vnt;
using vnt::test::expect_engine_error;
using vnt::test::quiet_exception_text;
namespace api = vnt::interfaces;

// Cut down to 32 bits this is 0, and 1 | upper_bit is 1. A store that narrowed the handler before
// comparing would therefore accept it as a real position.
constexpr uint64_t upper_bit = uint64_t(1) << 32;

// The error names the file it comes from.
void expect_error_from(const std::string& text, const std::string& file, const std::string& message) {
    // The condition text alone could come from a check elsewhere; requiring the file name shows
    // that the store itself refused.
    EXPECT_NE(text.find(file), std::string::npos) << text;
    EXPECT_TRUE(vnt::test::is_engine_error(text, message)) << text;
}

// The kinds are created in mixed order on purpose: with one shared counter the first mesh would
// get 1, but each kind starts at 0 by itself.
TEST(fxr_resources_manager, kinds_number_apart_and_refuse_what_they_do_not_hold) {
    fxr_resources_manager manager;
    EXPECT_EQ(manager.create_pass({"a", 7, ~uint64_t(0)}), 0u);
    EXPECT_EQ(manager.create_mesh({}), 0u);
    EXPECT_EQ(manager.create_pass({"b", 9, ~uint64_t(0)}), 1u);
    EXPECT_EQ(manager.create_params_list(), 0u);
    EXPECT_EQ(manager.create_morph({}), 0u);
    EXPECT_EQ(manager.create_mesh({}), 1u);
    // The handler 1 is the pass's position in the manager, while 9 is the framework index stored
    // inside it; the two numbers are unrelated.
    EXPECT_EQ(manager.get_pass(1).fxr_pass_index, 9u);
    EXPECT_EQ(manager.get_pass(1).name, "b");
    EXPECT_EQ(manager.pass_count(), 2u);
    EXPECT_EQ(manager.mesh_count(), 2u);

    // A new list is created without arguments and starts out empty, with no array.
    const params_list_view& fresh = manager.get_params_list(0);
    EXPECT_TRUE(fresh.name.empty());
    EXPECT_TRUE(fresh.fxr_parameters.empty());
    EXPECT_FALSE(fresh.has_array);
    EXPECT_EQ(fresh.array_size, 0u);

    // A valid position with an upper bit set is no handler.
    EXPECT_TRUE(manager.has_pass(1));
    // Pass 1 exists, so the upper bit alone makes the difference here. The next lines repeat this
    // with position 0 of other kinds.
    EXPECT_FALSE(manager.has_pass(1 | upper_bit));
    EXPECT_FALSE(manager.has_mesh(upper_bit));
    EXPECT_FALSE(manager.has_params_list(0 | upper_bit));
    EXPECT_FALSE(manager.has_morph(1));

    // The const reference selects the const overloads, so both versions of the getters are shown
    // to check their handler.
    const fxr_resources_manager& view = manager;
    // The refused handlers are of two sorts: the first position past the end, such as pass 2 of
    // two, and an existing position with the upper bit set.
    expect_engine_error<std::logic_error>([&] { manager.get_pass(2); }, "cannot find pass.: has_pass(handler)");
    expect_engine_error<std::logic_error>([&] { view.get_pass(upper_bit); }, "cannot find pass.: has_pass(handler)");
    expect_engine_error<std::logic_error>([&] { manager.get_mesh(1 | upper_bit); },
                                          "cannot find mesh.: has_mesh(handler)");
    expect_engine_error<std::logic_error>([&] { view.get_params_list(1); },
                                          "cannot find params list.: has_params_list(handler)");
    expect_engine_error<std::logic_error>([&] { manager.get_morph(0 | upper_bit); },
                                          "cannot find morph.: has_morph(handler)");
}

// Zero is an ordinary handler and not a reserved "none", so it has to be refused until a first
// mesh exists.
TEST(fxr_resources_manager, empty_manager_has_no_mesh_zero) {
    fxr_resources_manager manager;
    expect_error_from(quiet_exception_text<std::logic_error>([&] { manager.get_mesh(0); }), "fxr_resources_manager",
                      "cannot find mesh.: has_mesh(handler)");
}

// The default of 0 differs from the -1 of the factory in the next test, so a value tells which of
// the two produced it.
struct slot {
    int value = 0;
};

TEST(resources_pool, reuses_last_released_first_and_refuses_dead_handlers) {
    resources_pool<slot> pool([] { return slot{-1}; });
    std::vector<uint32_t> handlers(4);
    // allocate writes the new handler into its argument and returns a reference to the slot, which
    // is filled here with 10, 11 and 12.
    for (int i = 0; i < 3; ++i) pool.allocate(handlers[i]).value = 10 + i;
    EXPECT_EQ(handlers[0], 0u);
    EXPECT_EQ(handlers[2], 2u);

    // Released in the order 0, 2. Reuse runs the other way: the next allocations give 2, then 0,
    // and once no slot is free the pool grows to 3.
    pool.release(0);
    pool.release(2);
    // resources() shows released slots as well, which is how the reset value can be seen; get
    // would refuse this handler.
    EXPECT_EQ(pool.resources()[2].value, -1); // reset to the factory's value
    EXPECT_EQ(pool.get(1).value, 11);

    // Starting from 99, which is no handler here, proves that allocate wrote the number.
    uint32_t again = 99;
    EXPECT_EQ(pool.allocate(again).value, 0); // value-initialised, not the factory's
    EXPECT_EQ(again, 2u);
    pool.allocate(again);
    EXPECT_EQ(again, 0u);
    pool.allocate(again);
    EXPECT_EQ(again, 3u);

    // Slot 1 is in range but free from here on, so releasing it twice and reading it both fail on
    // the free flag. Handler 7 lies beyond the four slots and fails on the range instead.
    pool.release(1);
    const std::string file = "fxr_renderer/resources_pool";
    expect_error_from(quiet_exception_text<std::logic_error>([&] { pool.release(1); }), file,
                      "!m_resource_is_free_flags[handler]");
    expect_error_from(quiet_exception_text<std::logic_error>([&] { pool.get(1); }), file,
                      "!m_resource_is_free_flags[handler]");
    expect_error_from(quiet_exception_text<std::logic_error>([&] { pool.release(7); }), file,
                      "handler < m_resources.size()");
    // Slot 2 is live again at this point, so the refusal is due to the upper bit.
    expect_error_from(quiet_exception_text<std::logic_error>([&] { pool.get(2 | upper_bit); }), file,
                      "handler < m_resources.size()");
}

TEST(resources_pool, keeps_numbering_after_hand_over) {
    resources_pool<slot> pool([] { return slot{}; });
    uint32_t handler = 0;
    pool.allocate(handler).value = 1;
    pool.allocate(handler).value = 2;
    // Leaves a free slot behind, which the hand-over must not offer for reuse afterwards.
    pool.release(0);

    // The returned list keeps the released slot, so its size is 2 and handler 1 still matches
    // position 1.
    const std::vector<slot> built = pool.hand_over();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1].value, 2);

    // The released slot 0 is not handed out again: it belongs to the built list.
    pool.allocate(handler).value = 3;
    // Numbering goes on from the two slots handed over, so new handlers cannot collide with
    // positions in the built list.
    EXPECT_EQ(handler, 2u);
    EXPECT_EQ(pool.get(2).value, 3);
    EXPECT_TRUE(pool.is_live(2));
    EXPECT_FALSE(pool.is_live(1));
    // Slot 1 was live before the hand-over but now belongs to the built list. The pool refuses it
    // as out of range, not as free.
    expect_engine_error<std::logic_error>([&] { pool.get(1); }, "handler < m_resources.size()");
}

// Enumeration casts: each row is (input code, expected output code), -1 for a refusal.
template <typename In, typename Out, typename Cast>
void check_enum_cast(const char* what, Cast cast, const std::vector<std::pair<int, int>>& rows,
                     const std::string& refusal) {
    // The trace adds the cast's name and the input code to a failure, since all rows share the
    // same assertion lines. Inputs are plain integers so that codes outside the enumeration can be
    // tried.
    for (const auto& [in, out] : rows) {
        SCOPED_TRACE(std::string(what) + " " + std::to_string(in));
        if (out < 0) {
            expect_engine_error<std::runtime_error>([&] { cast(static_cast<In>(in)); }, refusal);
        } else {
            EXPECT_EQ(static_cast<int>(cast(static_cast<In>(in))), out);
        }
    }
}

TEST(types_casts, enumerations) {
    // Codes on both sides of the valid range, 4 and -1, must be refused instead of being passed
    // through as numbers.
    check_enum_cast<parameter_type, ::fxr::parameter_type>("parameter", scene_parameter_type_cast,
                                                           {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, -1}, {-1, -1}},
                                                           "Unknown parameter type");
    check_enum_cast<api::blending_mode, ::fxr::blend_mode>(
        "blend", scene_blend_mode_cast, {{0, 0}, {4, 4}, {8, 8}, {9, -1}, {-1, -1}}, "unsupported blend mode.");
    // The codes do not map one to one: 7 and 9 both give 8, and from 9 on the output is one lower
    // than the input. A plain numeric cast would be wrong from 7 upwards.
    check_enum_cast<api::pixel_format_type, ::fxr::attachment_format>("format", scene_attachment_format_cast,
                                                                      {{0, 0},
                                                                       {1, 1},
                                                                       {2, 2},
                                                                       {3, 3},
                                                                       {4, 4},
                                                                       {5, 5},
                                                                       {6, 6},
                                                                       {7, 8},
                                                                       {8, -1},
                                                                       {9, 8},
                                                                       {10, 9},
                                                                       {11, 10},
                                                                       {12, 11},
                                                                       {13, -1},
                                                                       {14, -1},
                                                                       {-1, -1}},
                                                                      "unsupported attachment format.");
    check_enum_cast<api::attachment_load_op, ::fxr::load_op>(
        "load", scene_load_op_cast, {{0, 0}, {1, 1}, {2, 2}, {3, -1}}, "invalid load operation type.");
    // The two store operations are numbered the other way round on the framework side, so 0
    // becomes 1 and 1 becomes 0.
    check_enum_cast<api::attachment_store_op, ::fxr::store_op>("store", scene_store_op_cast, {{0, 1}, {1, 0}, {2, -1}},
                                                               "invalid store operation type.");
    // With the depth test on, a fragment at equal depth still passes, as less_equal says.
    EXPECT_EQ(scene_ztest_cast(true), ::fxr::ztest::less_equal);
    EXPECT_EQ(scene_ztest_cast(false), ::fxr::ztest::none);
}

// Two casts are run on the same attributes. They agree on the byte size and on what they refuse,
// but can differ in the type code.
TEST(types_casts, vertex_attributes) {
    struct attribute_case {
        uint32_t kind, count;
        bool normalized;
        int gl_type, w1_type; // -1: refused
        uint32_t size;
        // A non-null text sends the row down the refusal branch, where its type codes and size are
        // not read.
        const char* refusal;
    };
    // The size is the count times the component size, so three 4-byte components give 12 and two
    // 2-byte ones give 4. Kind 5 is a single packed 4-byte value; its normalized flag selects 15
    // or 14 in the first cast but makes no difference to the second, which gives 10.
    const std::vector<attribute_case> cases{
        {0, 1, false, 0, 0, 4, nullptr},
        {0, 3, false, 2, 2, 12, nullptr},
        {0, 4, true, 3, 3, 16, nullptr},
        {1, 4, false, 7, 7, 16, nullptr},
        {1, 2, false, 5, 5, 8, nullptr},
        {2, 2, false, 8, 8, 4, nullptr}, // normalized whatever the flag says
        {2, 4, true, 9, 9, 8, nullptr},
        {3, 4, true, 11, 11, 4, nullptr},
        {3, 4, false, 10, 10, 4, nullptr},
        {5, 1, true, 15, 10, 4, nullptr},
        {5, 1, false, 14, 10, 4, nullptr},
        {5, 7, true, 15, 10, 4, nullptr}, // the count of a packed value is not read
        {3, 2, true, -1, -1, 0, "unsupported vertex format"},
        {4, 1, false, -1, -1, 0, "unsupported vertex format"},
        {6, 1, false, -1, -1, 0, "unsupported vertex format"},
        {0, 5, false, -1, -1, 0, "unsupported vertices count"},
        {0, 0, false, -1, -1, 0, "unsupported vertices count"},
        {2, 3, true, -1, -1, 0, "unsupported vertices count"},
        {1, 5, false, -1, -1, 0, "unsupported vertices count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "," + std::to_string(c.count) + "," + std::to_string(c.normalized));
        const attribute_desc attribute{static_cast<attribute_type>(c.kind), c.count, c.normalized, "attrib"};
        if (c.refusal) {
            // Both casts must refuse with the same text, which separates an unsupported format
            // from an unsupported count.
            expect_engine_error<std::runtime_error>([&] { gl_scene_attrib_type_cast(attribute); }, c.refusal);
            expect_engine_error<std::runtime_error>([&] { w1_scene_attrib_type_cast(attribute); }, c.refusal);
            continue;
        }
        // Each result pairs the framework's type code with the attribute's size in bytes.
        const auto gl = gl_scene_attrib_type_cast(attribute);
        const auto w1 = w1_scene_attrib_type_cast(attribute);
        EXPECT_EQ(static_cast<int>(gl.first), c.gl_type);
        EXPECT_EQ(static_cast<int>(w1.first), c.w1_type);
        EXPECT_EQ(gl.second, c.size);
        EXPECT_EQ(w1.second, c.size);
    }
}

} // namespace
