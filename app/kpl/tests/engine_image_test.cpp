/*
 * Checks that make_engine_image wraps a player pixel buffer as an engine image without copying
 * pixels. The tests build a small buffer through buffer_of, convert it and read the engine side
 * back: RGB formats arrive as bpc8_image_t and YUV formats as yuv_image_t, both pointing at the
 * buffer's own planes. The other tests cover how the orientation number and the mirroring flag
 * reach the image format, the empty result for an unknown format, and the ownership that keeps the
 * buffer alive until the image is gone.
 */
#include <vnt/kpl/effect_player.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using vnt::camera_orientation;
using vnt::color_range;
using vnt::color_std;
using vnt::yuv_format;
using vnt::kpl::make_engine_image;
using vnt::kpl::pixel_buffer_format;
using vnt::kpl::interfaces::pixel_buffer;
using engine_format = vnt::interfaces::pixel_format;

namespace {

// A 4x2 buffer of the format with planes of distinct storage; `released` is set when the buffer goes.
std::shared_ptr<pixel_buffer> buffer_of(pixel_buffer_format format, std::shared_ptr<bool> released = {}) {
    std::vector<vnt::kpl::plane_data> planes;
    // Each plane is a separate zeroed allocation of 32 bytes with a stride of 16, which holds two
    // rows of four RGBA pixels and is more than the other formats need. The separate addresses
    // make a swapped plane show up in the pointer comparisons.
    for (int i = 0; i < vnt::kpl::plane_count_of(format); ++i)
        planes.push_back(
            {std::shared_ptr<std::uint8_t>(new std::uint8_t[32](), std::default_delete<std::uint8_t[]>()), 32, 16});
    // A custom deleter replaces the default one, so it must delete the buffer itself. It holds its
    // own reference to the flag, and with an empty pointer it only deletes.
    return pixel_buffer::create(planes, format, 4, 2, [released](pixel_buffer* b) {
        if (released) *released = true;
        delete b;
    });
}

} // namespace

TEST(engine_image, eight_bit_formats_map_by_name_onto_the_engine_numbering) {
    const std::vector<std::pair<pixel_buffer_format, engine_format>> table = {
        {pixel_buffer_format::bpc8_rgb, engine_format::rgb},   {pixel_buffer_format::bpc8_bgr, engine_format::bgr},
        {pixel_buffer_format::bpc8_rgba, engine_format::rgba}, {pixel_buffer_format::bpc8_bgra, engine_format::bgra},
        {pixel_buffer_format::bpc8_argb, engine_format::argb},
    };
    for (const auto& [format, expected] : table) {
        SCOPED_TRACE(vnt::kpl::format_name(format));
        auto buffer = buffer_of(format);
        auto image = make_engine_image(buffer, 0, false);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->has_data<vnt::bpc8_image_t>());
        const auto& bpc8 = image->get_data<vnt::bpc8_image_t>();
        EXPECT_EQ(bpc8.get_pixel_format(), expected);
        EXPECT_EQ(bpc8.get_data(), buffer->data().get()) << "the pixels are shared, not copied";
        EXPECT_EQ(image->get_format().width, 4u);
        EXPECT_EQ(image->get_format().height, 2u);
    }
}

TEST(engine_image, yuv_formats_carry_their_range_standard_and_layout_over_the_shared_planes) {
    struct yuv_case {
        pixel_buffer_format format;
        color_range range;
        color_std standard;
        yuv_format layout;
    };
    const std::vector<yuv_case> table = {
        {pixel_buffer_format::nv12_bt601_full, color_range::full, color_std::bt601, yuv_format::nv12},
        {pixel_buffer_format::nv12_bt601_video, color_range::video, color_std::bt601, yuv_format::nv12},
        {pixel_buffer_format::nv12_bt709_full, color_range::full, color_std::bt709, yuv_format::nv12},
        {pixel_buffer_format::nv12_bt709_video, color_range::video, color_std::bt709, yuv_format::nv12},
        {pixel_buffer_format::i420_bt601_full, color_range::full, color_std::bt601, yuv_format::i420},
        {pixel_buffer_format::i420_bt601_video, color_range::video, color_std::bt601, yuv_format::i420},
        {pixel_buffer_format::i420_bt709_full, color_range::full, color_std::bt709, yuv_format::i420},
        {pixel_buffer_format::i420_bt709_video, color_range::video, color_std::bt709, yuv_format::i420},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(vnt::kpl::format_name(c.format));
        auto buffer = buffer_of(c.format);
        auto image = make_engine_image(buffer, 0, false);
        ASSERT_TRUE(image);
        ASSERT_TRUE(image->has_data<vnt::yuv_image_t>());
        const auto& yuv = image->get_data<vnt::yuv_image_t>();
        EXPECT_EQ(yuv.get_yuv_format().range, c.range);
        EXPECT_EQ(yuv.get_yuv_format().standard, c.standard);
        EXPECT_EQ(yuv.get_yuv_format().format, c.layout);
        // The plane count comes from the buffer, so one loop serves the two planes of NV12 and the
        // three of I420.
        for (int plane = 0; plane < buffer->plane_count(); ++plane)
            EXPECT_EQ(yuv.plane(static_cast<std::size_t>(plane)).get(), buffer->data(plane).get()) << "plane " << plane;
        EXPECT_EQ(image->get_format().width, 4u) << "the luma size";
        EXPECT_EQ(image->get_format().height, 2u);
    }
}

// The out-of-range values catch a lookup that masks the number: 4 & 3 would give the right 0 by
// luck, but 0xffffffff & 3 gives 3 and would yield deg_270.
TEST(engine_image, orientations_one_to_three_are_kept_and_every_other_value_is_upright) {
    const std::vector<std::pair<std::uint32_t, camera_orientation>> table = {
        {0, camera_orientation::deg_0},   {1, camera_orientation::deg_90}, {2, camera_orientation::deg_180},
        {3, camera_orientation::deg_270}, {4, camera_orientation::deg_0},  {0xffffffffu, camera_orientation::deg_0},
    };
    for (const auto& [value, expected] : table) {
        for (bool mirrored : {false, true}) {
            // The buffer is a temporary, so after this statement only the image can keep its
            // planes.
            auto image = make_engine_image(buffer_of(pixel_buffer_format::nv12_bt601_video), value, mirrored);
            ASSERT_TRUE(image);
            const auto& format = image->get_data<vnt::yuv_image_t>().get_format();
            EXPECT_EQ(format.orientation, expected) << value;
            EXPECT_EQ(format.require_mirroring, mirrored) << value;
            EXPECT_EQ(format.face_orientation, 0);
            EXPECT_FALSE(format.fov.has_value());
        }
    }
}

TEST(engine_image, an_unknown_format_builds_nothing) {
    // The answer has to be an empty pointer and not an exception, since a throw would fail the
    // test too.
    EXPECT_FALSE(make_engine_image(buffer_of(static_cast<pixel_buffer_format>(13)), 0, false));
}

TEST(engine_image, the_engine_image_keeps_the_buffer_alive) {
    auto released = std::make_shared<bool>(false);
    auto buffer = buffer_of(pixel_buffer_format::i420_bt709_full, released);
    auto image = make_engine_image(buffer, 0, false);
    // Drops the test's own reference; while it was held, the next check would pass even if the
    // image kept nothing.
    buffer.reset();
    EXPECT_FALSE(*released) << "a camera buffer must not go back while the engine holds its planes";
    image.reset();
    EXPECT_TRUE(*released);
}
