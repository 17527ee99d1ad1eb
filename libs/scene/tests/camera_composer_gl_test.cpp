// The camera composer drawn by the scene's render engine on llvmpipe: an NV12 frame in mode 0
// against BT.601, and a colour or a video background in mode 3 behind the person of a synthetic mask
// whose left half is background.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render_testing.hpp"
#include "vnt/scene/internal/assets/images/camera_composer.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/full_image.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/testing/stepped_clock.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

constexpr uint32_t w = 32, h = 16;

class camera_composer_gl : public vnt::test::render_gl_test {
protected:
    void SetUp() override {
        render_gl_test::SetUp();
        resources().add_base_url("file://" + folder.path().string() + "/");
        player.stop(); // the video frames come from fetch_frame alone; the clock stands still
    }

    // One frame of the composer's own commands; the last pass, top row first.
    std::vector<uint8_t> draw(const std::function<void(vnt::assets::camera_composer&)>& setup,
                              vnt::frame_data&& frame) {
        vnt::test::render_scene s({w, h}, {w, h}, false);
        auto composer = std::make_shared<vnt::assets::camera_composer>("camera", s.engine, &player);
        setup(*composer);
        auto* encoder = composer->get_commands_encoder(&s.engine->get_assets_builder().get_resources_manager());
        s.engine->build(*s.scene);
        composer->update(frame);
        std::vector<fxr::render_command> commands;
        encoder->encode_commands(*s.scene, commands);
        std::vector<uint8_t> out(w * h * 4);
        s.engine->get_gpu()->execute_and_read(commands, ~uint64_t(0), out.data());
        return out;
    }

    vnt::test::stepped_clock clock;
    vnt::test::temp_dir folder;
    vnt::video_player player;
};

std::shared_ptr<unsigned char> bytes(const std::vector<unsigned char>& v) {
    std::shared_ptr<unsigned char> p(new unsigned char[v.size()], std::default_delete<unsigned char[]>());
    std::copy(v.begin(), v.end(), p.get());
    return p;
}

// Luma varies per pixel; chroma is constant over blocks of 8 x 8 pixels.
struct nv12 {
    std::vector<unsigned char> y = std::vector<unsigned char>(w * h), uv = std::vector<unsigned char>(w * h / 2);
    nv12() {
        for (uint32_t i = 0; i < w * h; ++i) y[i] = static_cast<unsigned char>(16 + (i * 37) % 220);
        for (uint32_t cy = 0; cy < h / 2; ++cy)
            for (uint32_t cx = 0; cx < w / 2; ++cx) {
                uv[(cy * w / 2 + cx) * 2] = static_cast<unsigned char>(60 + 40 * (cx / 4));
                uv[(cy * w / 2 + cx) * 2 + 1] = static_cast<unsigned char>(90 + 70 * (cy / 4));
            }
    }
    vnt::full_image_t image() const {
        return vnt::full_image_t(vnt::yuv_image_t(
            bytes(y), bytes(uv), vnt::image_format(w, h, vnt::camera_orientation::deg_0, false, 0, std::nullopt)));
    }
    // Full-range BT.601.
    std::array<int, 3> rgb(uint32_t x, uint32_t yy) const {
        const float l = y[yy * w + x];
        const std::size_t c = ((yy / 2) * (w / 2) + x / 2) * 2;
        const float u = uv[c] - 128.f, v = uv[c + 1] - 128.f;
        const auto level = [](float f) { return int(std::lround(std::clamp(f, 0.f, 255.f))); };
        return {level(l + 1.402f * v), level(l - 0.344136f * u - 0.714136f * v), level(l + 1.772f * u)};
    }
};

TEST_F(camera_composer_gl, an_nv12_frame_in_mode_0_is_bt601_rgb) {
    const nv12 picture;
    vnt::frame_data frame;
    frame.add_full_img(picture.image());
    const auto out = draw([](vnt::assets::camera_composer&) {}, std::move(frame));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) continue; // chroma filtered across blocks
            const auto want = picture.rgb(x, y);
            const uint8_t* got = &out[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 2) << x << "," << y << " channel " << c;
            ASSERT_EQ(got[3], 255);
        }
}

// The frame of a camera picture and a mask whose left half is background.
vnt::frame_data masked_frame(const nv12& picture) {
    vnt::frame_data frame;
    frame.add_full_img(picture.image());
    vnt::background_mask_event mask(int32_t(w), int32_t(h), 0);
    mask.data.assign(w * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w / 2; ++x) mask.data[y * w + x] = 255;
    // Basis space (the picture centred on the origin) to mask pixels.
    mask.basis_transform =
        vnt::transformation(std::array<float, 9>{1.f, 0.f, float(w) / 2, 0.f, 1.f, float(h) / 2, 0.f, 0.f, 1.f});
    frame.add_new_data<vnt::background_mask_event>(std::move(mask));
    return frame;
}

// The background colour on the left half within `tolerance`, the camera on the right.
void expect_background_left_camera_right(const std::vector<uint8_t>& out, const nv12& picture,
                                         std::array<int, 3> background, int tolerance) {
    for (uint32_t y = 1; y < h - 1; ++y) {
        for (uint32_t x = 1; x < w / 2 - 2; ++x) {
            const uint8_t* got = &out[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], background[c], tolerance) << x << "," << y;
        }
        for (uint32_t x = w / 2 + 2; x < w; ++x) {
            if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) continue;
            const auto want = picture.rgb(x, y);
            const uint8_t* got = &out[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 2) << x << "," << y << " channel " << c;
        }
    }
}

TEST_F(camera_composer_gl, a_colour_background_shows_where_the_mask_says_background) {
    const nv12 picture;
    const auto out =
        draw([](vnt::assets::camera_composer& c) { c.set_background_color(1, 0, 0, 1); }, masked_frame(picture));
    expect_background_left_camera_right(out, picture, {255, 0, 0}, 2);
}

// A video that opened is applied at once; its first frame, fetched by the listener, reaches the
// render engine with the first update after the build.
TEST_F(camera_composer_gl, a_video_background_shows_its_first_frame_where_the_mask_says_background) {
    vnt::test::video_spec spec;
    spec.width = 2 * w; // the target's shape: the picture fills it
    spec.height = 2 * h;
    spec.frames = 3;
    vnt::test::write_video(folder.path() / "bg.mp4", spec);
    const nv12 picture;
    const auto out = draw(
        [](vnt::assets::camera_composer& c) {
            c.set_background_image("bg.mp4", true, true);
            ASSERT_EQ(c.get_mode(), 3);
        },
        masked_frame(picture));
    const auto first = vnt::test::frame_colour(0);
    expect_background_left_camera_right(out, picture, {first[0], first[1], first[2]}, 4);
}

} // namespace
