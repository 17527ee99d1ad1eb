/*
 * Checks that recording_gpu stores calls in order, with their arguments and a copy of the bytes
 * behind each pointer. The update calls pass no byte count, so the sizes have to follow from the
 * resources or from the picture's dimensions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <fxr/testing/recording_gpu.hpp>

namespace {

using vnt::fxr::recording_gpu;

TEST(recording_gpu, keeps_calls_in_order_with_arguments_and_bytes) {
    fxr::resources resources;
    resources.vertex_sources_.push_back({});
    // update_dynamic_vertices gets a bare pointer; this size tells the recorder to keep 3 bytes.
    // In the same way the mat2x4 below gives 32.
    resources.vertex_sources_[0].dynamic_vb_size_ = 3;
    resources.parameters_ = {{"a", fxr::parameter_type::vec4}, {"b", fxr::parameter_type::mat2x4}};
    recording_gpu gpu(4, 2, resources);

    const std::uint8_t vertices[3] = {1, 2, 3};
    const float value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<fxr::render_command> commands(2);
    commands[1].kind_ = fxr::command_kind::draw;
    gpu.update_dynamic_vertices(0, vertices);
    gpu.update_uniform_block(1, value);
    gpu.execute(4, 2, commands, 5, true);
    std::vector<std::uint8_t> rgba(4 * 2 * 4, 9);
    gpu.fill = 0x7f;
    // read_pixels fills the 4x2 frame with the fill byte, overwriting the 9s, and is itself the
    // fourth recorded call.
    EXPECT_EQ(gpu.read_pixels(rgba.data()), 1);

    const auto& calls = gpu.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].kind, recording_gpu::op::update_dynamic_vertices);
    EXPECT_EQ(calls[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(calls[1].bytes.size(), 32u);
    EXPECT_EQ(calls[2].kind, recording_gpu::op::execute);
    // Width, height, mask and the final flag, with true stored as 1.
    EXPECT_EQ(calls[2].args, (std::vector<std::uint64_t>{4, 2, 5, 1}));
    ASSERT_EQ(calls[2].commands.size(), 2u);
    EXPECT_EQ(calls[2].commands[1].kind_, fxr::command_kind::draw);
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(32, 0x7f));
}

TEST(recording_gpu, a_streamed_picture_keeps_the_bytes_its_rows_reach) {
    recording_gpu gpu(4, 2);
    std::vector<std::uint8_t> rows(2 * 12);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i);
    gpu.update_streamed_texture(3, fxr::attachment_format::rgba8, 2, 2, 12, 1, rows.data());
    ASSERT_EQ(gpu.calls().size(), 1u);
    const auto& call = gpu.calls()[0];
    EXPECT_EQ(call.kind, recording_gpu::op::update_streamed_texture);
    EXPECT_EQ(call.args, (std::vector<std::uint64_t>{3, 3, 2, 2, 12, 1}));
    // One full stride of 12 plus a last row of two 4-byte texels gives 20; the 4 bytes after it
    // are never reached.
    EXPECT_EQ(call.bytes, std::vector<std::uint8_t>(rows.begin(), rows.begin() + 20)) << "the last row ends at 8 bytes";
}

} // namespace
