/*
 * Feeds synthetic 4 by 2 camera frames to a camera texture and checks what reaches a recording
 * engine. The path is the same throughout: choose a format, put an image into the frame data, call
 * update, then read the recorded calls. A table crosses formats with frame layouts and expects no
 * call, a one-texel placeholder or a view of the frame's own bytes. Two more tests cover a frame
 * without an image and a YUV layout value that makes update throw.
 */
#include <gtest/gtest.h>

#include <functional>

#include "image_assets_testing.hpp"
#include "vnt/scene/internal/assets/images/camera_texture.hpp"

namespace {

using namespace vnt;
using format = interfaces::camera_texture_format;
using texel = interfaces::pixel_format_type;

// One row of the table. The fields after the outcome are compared for sent rows alone, so the
// other rows leave them at their defaults.
struct camera_texture_case {
    const char* frame_kind;
    std::function<full_image_t()> make;
    format wanted;
    enum { nothing, placeholder, sent } outcome;
    uint32_t width = 0, height = 0;
    texel texel_format = texel::R8;
    int plane = 0; // the frame buffer the bytes are a view of: 0 to 2 the YUV planes, -1 the RGB pixels
    // Expected byte count, which is width times height times the bytes of a texel: the NV12 UV
    // plane has 2 * 1 * 2 = 4, the BGRA picture 4 * 2 * 4 = 32.
    std::size_t size = 0;
};

// Every format on every frame kind: the plane sent as a view of the frame's buffer, nothing when the
// layout lacks the plane, one transparent black texel when the frame is of the other kind.
TEST(camera_texture, formats_by_frame_layouts) {
    const auto nv12 = [] { return test::nv12_image(4, 2); };
    const auto i420 = [] { return test::i420_image(4, 2); };
    const auto rgb = [] { return test::rgb_image(4, 2, interfaces::pixel_format::rgb); };
    const auto bgra = [] { return test::rgb_image(4, 2, interfaces::pixel_format::bgra); };
    using c = camera_texture_case;
    // Chroma is halved in both directions, so a 4 by 2 frame has 2 by 1 chroma. I420 keeps U and V
    // in planes 1 and 2 with one byte a texel; NV12 interleaves them in plane 1 with two, so it
    // has no plane to send for U or V alone.
    const camera_texture_case cases[] = {
        {"NV12", nv12, format::Y, c::sent, 4, 2, texel::R8, 0, 8},
        {"NV12", nv12, format::U, c::nothing},
        {"NV12", nv12, format::V, c::nothing},
        {"NV12", nv12, format::UV, c::sent, 2, 1, texel::RG8, 1, 4},
        {"NV12", nv12, format::RGBA, c::placeholder},
        {"I420", i420, format::Y, c::sent, 4, 2, texel::R8, 0, 8},
        {"I420", i420, format::U, c::sent, 2, 1, texel::R8, 1, 2},
        {"I420", i420, format::V, c::sent, 2, 1, texel::R8, 2, 2},
        {"I420", i420, format::UV, c::nothing},
        {"I420", i420, format::RGBA, c::placeholder},
        {"RGB", rgb, format::Y, c::placeholder},
        {"RGB", rgb, format::U, c::placeholder},
        {"RGB", rgb, format::V, c::placeholder},
        {"RGB", rgb, format::UV, c::placeholder},
        {"RGB", rgb, format::RGBA, c::sent, 4, 2, texel(2), -1, 24},
        {"BGRA", bgra, format::UV, c::placeholder},
        {"BGRA", bgra, format::RGBA, c::sent, 4, 2, texel::RGBA8, -1, 32},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.frame_kind) + " format " + std::to_string(int(row.wanted)));
        // A new engine and texture for each row, so the call count starts at zero and no format
        // carries over from the row before.
        test::texture_recording_engine engine;
        auto texture = std::make_shared<assets::camera_texture>("camera", &engine);
        texture->set_format(row.wanted);
        frame_data frame;
        frame.add_new_data<full_image_t>(row.make());
        texture->update(frame);

        if (row.outcome == c::nothing) {
            EXPECT_TRUE(engine.calls.empty());
            continue;
        }
        // Asserted rather than expected, because the next line indexes the list and would read
        // past its end if nothing was sent.
        ASSERT_EQ(engine.calls.size(), 1u);
        const auto& sent = engine.calls[0];
        EXPECT_EQ(sent.texture, texture->get_texture_id());
        // The upload carries an empty name although the texture was created as "camera".
        EXPECT_EQ(sent.name, "");
        EXPECT_EQ((std::vector<uint32_t>{sent.depth, sent.layers, sent.type, sent.filtering, sent.row_stride}),
                  (std::vector<uint32_t>{1, 1, 0, 0, 0}));
        EXPECT_FALSE(sent.tiling || sent.mipmaps || sent.is_ktx || sent.spare_flag);
        if (row.outcome == c::placeholder) {
            EXPECT_EQ(sent.width, 1u);
            EXPECT_EQ(sent.height, 1u);
            EXPECT_EQ(sent.format, texel::RGBA8);
            EXPECT_EQ(sent.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
            continue;
        }
        EXPECT_EQ(sent.width, row.width);
        EXPECT_EQ(sent.height, row.height);
        EXPECT_EQ(sent.format, row.texel_format);
        EXPECT_EQ(sent.bytes.size(), row.size);
        const auto& picture = frame.get_data<full_image_t>();
        // The image getter has to match the kind of frame, so the sign of the plane chooses
        // between the packed picture and the YUV one.
        const unsigned char* buffer = row.plane < 0 ? picture.get_data<bpc8_image_t>().get_data()
                                                    : picture.get_data<yuv_image_t>().plane(row.plane).get();
        EXPECT_EQ(sent.address, buffer) << "the frame's buffer is sent as it is, not a copy";
    }
}

// Without a camera image the texture keeps the previous frame; the format is only stored until then.
TEST(camera_texture, frame_without_image_sends_nothing) {
    test::texture_recording_engine engine;
    auto texture = std::make_shared<assets::camera_texture>("camera", &engine);
    texture->set_format(format::UV);
    EXPECT_EQ(texture->get_format(), format::UV);
    EXPECT_EQ(texture->get_image_type(), interfaces::image_type::CAMERA_TEXTURE);
    frame_data frame;
    texture->update(frame);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(texture->as_image().get(), static_cast<interfaces::image*>(texture.get()));
}

// A frame whose YUV layout is neither of the two known ones fails in the plane lookup for V.
TEST(camera_texture, unknown_yuv_layout_fails_for_v) {
    test::texture_recording_engine engine;
    auto texture = std::make_shared<assets::camera_texture>("camera", &engine);
    texture->set_format(format::V);
    frame_data frame;
    // The plane sizes of 8, 2 and 2 bytes fit a 4 by 2 I420 frame, which leaves the layout value 7
    // as the odd part.
    frame.add_new_data<full_image_t>(
        full_image_t(yuv_image_t(test::plane_bytes(8, 0), test::plane_bytes(2, 0), test::plane_bytes(2, 0),
                                 test::upright(4, 2), {color_range::full, color_std::bt601, yuv_format(7)})));
    EXPECT_THROW(texture->update(frame), std::invalid_argument);
    // The exception comes before any upload, so a failed update leaves no partial call behind.
    EXPECT_TRUE(engine.calls.empty());
}

} // namespace
