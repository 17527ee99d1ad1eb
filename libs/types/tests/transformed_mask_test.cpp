/*
 * Checks the mask types that pair a header (size, shader parameter, basis matrix) with values held
 * as bytes, floats or a texture name. Masks are built from plain numbers or from an interface
 * header, then read back through get() or to_interface(), and the results are compared with the
 * input. The cases share nothing but the identity matrix below.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/transformed_mask.hpp"

namespace {

const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(transformed_mask, get_returns_the_header_without_the_values) {
    vnt::transformed_mask<std::vector<uint8_t>> mask(4, 3, 0);
    mask.data.assign(12, 7);
    const auto header = mask.get();
    EXPECT_EQ(header.width, 4);
    EXPECT_EQ(header.height, 3);
    EXPECT_EQ(header.shader_param, 0);
    EXPECT_FALSE(header.shader_flag);
    EXPECT_EQ(header.basis_transform, identity);
}

TEST(transformed_mask, a_host_header_round_trips_except_the_shader_flag) {
    // Row by row this maps x to 2x + 5 and y to 3y + 6, so swapped rows or columns would show in
    // the comparison.
    const std::vector<float> basis = {2, 0, 5, 0, 3, 6, 0, 0, 1};
    vnt::interfaces::transformed_mask header(96, 48, 3, true, basis);
    const vnt::background_mask_event event(header, std::vector<uint8_t>{1, 2, 3});
    const auto back = event.get();
    EXPECT_EQ(back.width, 96);
    EXPECT_EQ(back.height, 48);
    EXPECT_EQ(back.shader_param, 3);
    EXPECT_FALSE(back.shader_flag);
    EXPECT_EQ(back.basis_transform, basis);
    EXPECT_EQ(event.data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(event.get_type_id(), vnt::background_mask_event::get_id());
}

TEST(transformed_mask, a_header_with_fewer_than_nine_basis_values_is_refused) {
    vnt::interfaces::transformed_mask header(2, 2, 0, false, {1, 0, 0, 0, 1, 0, 0, 0});
    vnt::test::capture_stderr err;
    try {
        vnt::transformed_mask<std::vector<uint8_t>> mask(header, {});
        // Reached only if the constructor accepts the eight values; without it a missing exception
        // would let the test pass.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("needs 9 matrix values, got 8")) << e.what();
    }
}

TEST(transformed_mask, host_forms_copy_values_and_convert_bytes_and_textures) {
    vnt::transformed_mask<std::vector<uint8_t>> bytes(2, 1, 0);
    bytes.data = {200, 17};
    const auto as_bytes = vnt::to_interface(bytes);
    // 200 does not fit a signed byte and wraps to 200 - 256 = -56, while 17 stays as it is.
    EXPECT_EQ(as_bytes.data, (std::vector<int8_t>{-56, 17}));
    EXPECT_EQ(as_bytes.mask.width, 2);

    vnt::transformed_mask<std::vector<float>> floats(1, 2, 1);
    floats.data = {0.25f, 0.5f};
    EXPECT_EQ(vnt::to_interface(floats).data, floats.data);
    EXPECT_EQ(vnt::to_interface(floats).mask.shader_param, 1);

    // A texture mask reports its own size, not the frame's, and the texture name as int32.
    vnt::texture_mask_event<495> texture(32, 16, 0);
    // The top bit is set, so the name exceeds the int32 range and converts to -2147483647.
    texture.data = 0x80000001u;
    const auto as_gpu = vnt::to_interface(texture);
    EXPECT_EQ(as_gpu.mask.width, 32);
    EXPECT_EQ(as_gpu.mask.height, 16);
    EXPECT_EQ(as_gpu.texture, static_cast<int32_t>(0x80000001u));
}

// Receivers downcast by type id, so two mask types sharing an id would be cast to the wrong class.
TEST(mask_events, numbered_mask_types_are_distinct) {
    EXPECT_NE(vnt::lips_mask_event::get_id(), vnt::teeth_mask_event::get_id());
    EXPECT_NE(vnt::background_mask_event::get_id(), vnt::background_texture_mask_event::get_id());
    EXPECT_NE(vnt::hair_mask_event::get_id(), vnt::lips_shine_mask::get_id());
}

} // namespace
