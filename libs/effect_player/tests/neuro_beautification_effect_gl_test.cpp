// The effect with a neural beautification texture (libs/scene/tests/fixtures/neuro_beautification)
// through the effect player, with frames as a host hands them over: without beauty data each
// drawn frame is the upright camera picture, as an effect of the camera alone draws it, for camera
// images turned each way and mirrored; copies of the effect whose lookup table is no table log one
// error over several frames with beauty data and draw every one of them, showing the camera picture. Skipped without the engine's head-model tables (the makeup engine needs them).
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "player_testing.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;

// The camera picture and nothing else, as an effect folder of its own.
constexpr const char* camera_effect = R"({
    "assets": {"images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}}},
    "scene": "camera"
})";

constexpr uint32_t k_w = 24, k_h = 16;

// A k_w x k_h RGB camera image of the orientation, told apart everywhere: red across, green down,
// blue in checks.
full_image_t camera(camera_orientation orientation, bool mirrored) {
    std::shared_ptr<unsigned char> p(new unsigned char[k_w * k_h * 3], std::default_delete<unsigned char[]>());
    for (uint32_t y = 0; y < k_h; ++y)
        for (uint32_t x = 0; x < k_w; ++x) {
            unsigned char* px = p.get() + 3 * (y * k_w + x);
            px[0] = static_cast<unsigned char>(20 + x * 9);
            px[1] = static_cast<unsigned char>(240 - y * 13);
            px[2] = static_cast<unsigned char>((x / 4 + y / 4) % 2 ? 200 : 60);
        }
    return full_image_t(
        bpc8_image_t(p, interfaces::pixel_format::rgb, image_format(k_w, k_h, orientation, mirrored, 0, std::nullopt)));
}

// An upright unmirrored camera image as the player reads it back: RGBA, top row first.
std::vector<unsigned char> as_drawn(const full_image_t& image) {
    const unsigned char* rgb = image.get_data<bpc8_image_t>().get_data();
    std::vector<unsigned char> rgba(k_w * k_h * 4, 255);
    for (uint32_t i = 0; i < k_w * k_h; ++i) std::copy(rgb + 3 * i, rgb + 3 * i + 3, &rgba[4 * i]);
    return rgba;
}

// The frame of the camera image and, with beauty, one face and a preprocessing event that holds no
// region: the makeup has nothing to change but still runs every pass it is given.
std::shared_ptr<frame_data> host_frame(const full_image_t& image, bool beauty) {
    auto frame = std::make_shared<frame_data>();
    frame->add_full_img(image);
    if (beauty) {
        frx_recognition_result faces;
        faces.faces.front().landmarks.assign(136, 0.0f);
        frame->add_new_data<frx_recognition_result>(std::move(faces));
        auto e = make_unique_event<neuro_beauty_data>();
        e->vertices.assign(4 * 3308, 0.0f);
        e->lash_points.assign(4 * 700, 0.0f);
        frame->add_data(std::move(e));
    }
    return frame;
}

class neuro_beautification_effect : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        utility::load_gl_functions();
        if (!test::engine_head_resources()) GTEST_SKIP() << "the head-model resources are absent";
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        fixture = std::filesystem::path(source) / "libs/scene/tests/fixtures/neuro_beautification";
        resources = std::make_unique<resource_manager>();
        resources->add_url_scheme_handler("file");
        resources->add_base_url(std::string("file://") + source + "/resources");
        resources->add_base_url("file:///");
        folder.write("camera/config.json", camera_effect);
    }
    void TearDown() override {
        if (player) player->surface_destroyed();
        player.reset();
        resources.reset();
        gl_test::TearDown();
    }

    // A player of the effect size, with its surface.
    void make_player(uint32_t width, uint32_t height) {
        if (player) player->surface_destroyed();
        player = test::make_player(int32_t(width), int32_t(height));
        player->surface_created(int32_t(width), int32_t(height));
        size = {width, height};
    }
    // Loads the effect of the folder: "" once it is current, else the URL of the current effect
    // (the empty effect's "" is told apart as "the empty effect").
    std::string load(const std::filesystem::path& effect) {
        player->effect_manager()->load(effect.string());
        const std::string url = player->effect_manager()->current()->url();
        if (url.rfind(effect.string(), 0) == 0) return "";
        return url.empty() ? "the empty effect" : url;
    }
    // One frame drawn from the host's frame data: its RGBA pixels at the effect size, empty when
    // nothing was drawn.
    std::vector<unsigned char> draw(const std::shared_ptr<frame_data>& frame) {
        if (player->draw_with_external_frame_data(frame) < 0) return {};
        const auto pixels = player->read_pixels();
        EXPECT_EQ(pixels.format, interfaces::pixel_format::rgba);
        EXPECT_EQ(uint32_t(pixels.width), size.width);
        EXPECT_EQ(uint32_t(pixels.height), size.height);
        return std::vector<unsigned char>(pixels.data.data.get(), pixels.data.data.get() + pixels.data.size);
    }
    // The largest difference of the colour channels of two drawn frames of the same size.
    static int worst_difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        EXPECT_EQ(a.size(), b.size());
        int worst = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (i % 4 != 3) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }

    std::filesystem::path fixture; // the effect of the source tree
    test::temp_dir folder;
    std::unique_ptr<resource_manager> resources;
    std::unique_ptr<effect_player> player;
    struct {
        uint32_t width = 0, height = 0;
    } size;
};

TEST_F(neuro_beautification_effect, without_beauty_data_it_draws_the_upright_camera_picture) {
    struct row {
        camera_orientation orientation;
        bool mirrored;
    };
    const row rows[] = {
        {camera_orientation::deg_0, false}, {camera_orientation::deg_0, true},    {camera_orientation::deg_90, false},
        {camera_orientation::deg_90, true}, {camera_orientation::deg_180, false}, {camera_orientation::deg_270, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(int(r.orientation)) + (r.mirrored ? " mirrored" : ""));
        const bool turned = r.orientation == camera_orientation::deg_90 || r.orientation == camera_orientation::deg_270;
        make_player(turned ? k_h : k_w, turned ? k_w : k_h);
        const full_image_t image = camera(r.orientation, r.mirrored);

        ASSERT_EQ(load(folder / "camera"), "");
        const auto camera_alone = draw(host_frame(image, false));
        ASSERT_FALSE(camera_alone.empty());
        if (r.orientation == camera_orientation::deg_0 && !r.mirrored) {
            EXPECT_EQ(camera_alone, as_drawn(image));
        }

        test::log_recording log(severity_level::warning);
        ASSERT_EQ(load(fixture), "");
        for (int frame = 0; frame < 2; ++frame) {
            const auto drawn = draw(host_frame(image, false));
            ASSERT_FALSE(drawn.empty()) << "frame " << frame;
            EXPECT_LE(worst_difference(drawn, camera_alone), 1) << "frame " << frame;
        }
        EXPECT_TRUE(log.entries().empty()) << test::log_recording::text(log.entries().front());
    }
}

// Pictures that are no lookup table named as the effect's table (a 100 x 100 one and a 512 x 512
// one with alpha): the first frame with beauty data logs the failure, the later ones add nothing,
// and every frame is drawn with the camera picture, as the effect without the table draws it.
TEST_F(neuro_beautification_effect, a_broken_lookup_table_logs_one_error_and_every_frame_is_drawn) {
    make_player(k_w, k_h);
    const full_image_t image = camera(camera_orientation::deg_0, false);
    ASSERT_EQ(load(fixture), "");
    const auto good = draw(host_frame(image, true));
    ASSERT_FALSE(good.empty());
    EXPECT_LE(worst_difference(good, as_drawn(image)), 1); // nothing to make up

    std::ifstream in(fixture / "config.json");
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string lips = R"("lips_color_r": "1")";
    ASSERT_NE(config.find(lips), std::string::npos);
    struct row {
        const char* name;
        int side, channels;
        const char* error;
    };
    const row rows[] = {
        {"square", 100, 3, "The neural beautification failed: Bad LUT texture dimensions: lut_texture"},
        {"alpha", 512, 4, "The neural beautification failed: Bad LUT texture image format: lut_texture"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string broken = config;
        broken.insert(broken.find(lips) + lips.size(), R"(, "lut_path": "not_a_lut.png")");
        folder.write(std::string(r.name) + "/config.json", broken);
        const std::vector<unsigned char> picture(std::size_t(r.side * r.side * r.channels), 90);
        ASSERT_NE(stbi_write_png((folder / r.name / "not_a_lut.png").c_str(), r.side, r.side, r.channels,
                                 picture.data(), r.side * r.channels),
                  0);

        test::log_recording log(severity_level::warning);
        ASSERT_EQ(load(folder / r.name), "");
        for (int frame = 0; frame < 3; ++frame) {
            const auto drawn = draw(host_frame(image, true));
            ASSERT_FALSE(drawn.empty()) << "frame " << frame;
            EXPECT_LE(worst_difference(drawn, good), 1) << "frame " << frame;
        }
        std::vector<std::string> lines;
        for (const auto& e : log.entries()) lines.push_back(test::log_recording::text(e));
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "no line" : lines[1]);
        EXPECT_EQ(log.entries().front().level, severity_level::error);
        EXPECT_EQ(log.entries().front().tag, "neurobeauty_texture");
        EXPECT_NE(lines[0].find(r.error), std::string::npos) << lines[0];
    }
}

} // namespace
