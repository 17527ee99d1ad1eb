// The neural beautification texture over a recording render engine (and the EGL fixture for the
// makeup's GL state guard): a new texture, the inactive texture, the upright camera picture without
// beauty data, the processed picture replacing the frame's camera image, the deprecation warnings,
// the parameter map, a broken resource over several frames, and an effect that names the texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "config_testing.hpp"
#include "image_assets_testing.hpp"
#include "picture_files.hpp"
#include "vnt/head_model/testing/synthetic_head.hpp"
#include "vnt/scene/internal/assets/images/procedural_textures/neurobeauty_texture.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/face_data.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/gl/loader.hpp"

namespace {

using namespace vnt;
using assets::neurobeauty_texture;

// The width and height differ so that a quarter turn shows in the picture's size, and both are
// small enough for a pixel's coordinates to be stored directly as its colour bytes.
constexpr uint32_t k_w = 6, k_h = 4;

// A k_w x k_h RGB camera image whose pixel (x, y) is (x, y, 100).
full_image_t camera(camera_orientation orientation, bool mirrored) {
    // The array deleter is required: by default a shared_ptr to unsigned char would call plain
    // delete on memory that came from new[].
    std::shared_ptr<unsigned char> p(new unsigned char[k_w * k_h * 3], std::default_delete<unsigned char[]>());
    for (uint32_t y = 0; y < k_h; ++y)
        for (uint32_t x = 0; x < k_w; ++x) {
            // Rows are packed without padding, three bytes per pixel: pixel (2, 1) starts at byte
            // 3 * (1 * 6 + 2) = 24.
            unsigned char* px = p.get() + 3 * (y * k_w + x);
            px[0] = static_cast<unsigned char>(x), px[1] = static_cast<unsigned char>(y), px[2] = 100;
        }
    return full_image_t(
        bpc8_image_t(p, interfaces::pixel_format::rgb, image_format(k_w, k_h, orientation, mirrored, 0, std::nullopt)));
}

// The camera frame and, with beauty, one face and a preprocessing event with no regions.
frame_data beauty_frame(bool beauty) {
    frame_data frame;
    frame.add_new_data<full_image_t>(camera(camera_orientation::deg_0, false));
    if (beauty) {
        frx_recognition_result faces;
        // Calling front() relies on a default-built result already holding a face.
        faces.faces.front().landmarks.assign(136, 0.0f);
        frame.add_new_data<frx_recognition_result>(std::move(faces));
        auto e = make_unique_event<neuro_beauty_data>();
        e->vertices.assign(4 * 3308, 0.0f);
        e->lash_points.assign(4 * 700, 0.0f);
        // The event is filled before this line because the move hands its ownership to the frame
        // and leaves e empty.
        frame.add_data(std::move(e));
    }
    return frame;
}

// Matches the exact level, not that level and above, and counts an entry once even if the text
// occurs in it twice.
int count(const test::log_recording& log, severity_level level, const std::string& text) {
    int n = 0;
    for (const auto& e : log.entries())
        if (e.level == level && e.line.find(text) != std::string::npos) ++n;
    return n;
}

class neurobeauty : public test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        // The GL functions are loaded after the base set-up and before the texture is built, so
        // they are in place for whatever the texture does later.
        gl::load_functions();
        texture = std::make_shared<neurobeauty_texture>("beauty", &engine);
    }
    // The head model for the makeup engine.
    bool with_head() {
        // Returns false when the head-model folder is absent, and the caller then skips its test.
        // Tests that update an active texture call this first; the inactive case does without it
        // because no renderer is made.
        const auto folder = test::engine_head_resources();
        if (!folder) return false;
        resources.emplace(*folder);
        return true;
    }
    void TearDown() override {
        // The texture goes first, then the resources, and both go before the base fixture is taken
        // down, so nothing of theirs is released after it.
        texture.reset();
        resources.reset();
        gl_test::TearDown();
    }
    // Keeps only the calls that carried pixel data for this texture's id, in recorded order. The
    // pointers refer to entries inside engine.calls, so a list taken before another update may be
    // stale; ask for a new one after each update.
    std::vector<const test::texture_recording_engine::texture_call*> uploads() const {
        std::vector<const test::texture_recording_engine::texture_call*> out;
        for (const auto& c : engine.calls)
            if (c.texture == texture->get_texture_id() && c.has_data) out.push_back(&c);
        return out;
    }

    // Declared before the texture, which is given its address: members are destroyed in reverse
    // order, so the engine outlives the texture.
    test::texture_recording_engine engine;
    std::optional<test::resources_over> resources;
    std::shared_ptr<neurobeauty_texture> texture;
};

TEST_F(neurobeauty, a_new_texture_is_active_without_parameters_and_shows_its_own_texture) {
    EXPECT_TRUE(texture->is_active());
    EXPECT_TRUE(texture->get_parameters().empty());
    EXPECT_FALSE(texture->has_renderer());
    EXPECT_EQ(texture->get_texture_id(), texture->result_texture()->get_texture_id());
    EXPECT_EQ(texture->result_texture()->get_name(), "beauty_texture");
    EXPECT_EQ(texture->get_commands_encoder(nullptr), nullptr);
    EXPECT_EQ(texture->as_neuro_beautification_processed_texture().get(),
              static_cast<interfaces::neuro_beautification_processed_texture*>(texture.get()));
    test::expect_engine_error<std::runtime_error>([&] { texture->as_camera_composer(); },
                                                  "bad procedural texture cast");
    texture->set_parameters({{"a", "1"}, {"b", "2"}});
    // The second call replaces the whole map instead of merging into it: "a" disappears and only
    // "b" with the value "3" remains.
    texture->set_parameters({{"b", "3"}});
    EXPECT_EQ(texture->get_parameters(), (std::unordered_map<std::string, std::string>{{"b", "3"}}));

    // Inactive: nothing happens, no renderer is made.
    texture->set_active(false);
    // The frame carries full beauty data, so a lack of input cannot be the reason that nothing
    // happens.
    frame_data frame = beauty_frame(true);
    // The address stands for the image's identity: if the update replaced the frame's image, the
    // later comparison would see another object.
    const auto* before = &frame.get_data<full_image_t>();
    texture->update(frame);
    EXPECT_FALSE(texture->has_renderer());
    EXPECT_EQ(&frame.get_data<full_image_t>(), before);
    EXPECT_TRUE(uploads().empty());
}

TEST_F(neurobeauty, without_beauty_data_it_shows_the_upright_camera_picture) {
    if (!with_head()) GTEST_SKIP() << "the head-model resources are absent";
    frame_data frame;
    frame.add_new_data<full_image_t>(camera(camera_orientation::deg_90, true));
    texture->update(frame);
    ASSERT_TRUE(texture->has_renderer());
    // Turned clockwise the 6 x 4 buffer becomes 4 x 6: upright (u, v) is buffer (v, k_h - 1 - u),
    // then mirrored: u -> 3 - u.
    const auto& image = frame.get_data<full_image_t>();
    const image_format f = image.get_format();
    EXPECT_EQ(f.width, k_h);
    EXPECT_EQ(f.height, k_w);
    EXPECT_EQ(f.orientation, camera_orientation::deg_0);
    EXPECT_FALSE(f.require_mirroring);
    ASSERT_TRUE(image.has_data<bpc8_image_t>());
    const auto& rgba = image.get_data<bpc8_image_t>();
    EXPECT_EQ(rgba.get_pixel_format(), interfaces::pixel_format::rgba);
    const auto up = uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0]->width, k_h);
    EXPECT_EQ(up[0]->height, k_w);
    EXPECT_EQ(up[0]->format, interfaces::pixel_format_type::RGBA8);
    for (uint32_t v = 0; v < k_w; ++v)
        for (uint32_t u = 0; u < k_h; ++u) {
            // The turn and the mirror cancel in the green channel: k_h - 1 - um is u again, so the
            // wanted pixel is (v, u, 100, 255). For example, u = 1, v = 5 gives um = 2 and the
            // colour (5, 1, 100, 255). Alpha is 255 because the RGB source has none.
            const uint32_t um = k_h - 1 - u; // before the mirror
            const unsigned char want[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(k_h - 1 - um), 100,
                                           255};
            for (int c = 0; c < 4; ++c) {
                // The image left in the frame and the bytes uploaded to the texture are both
                // checked, so the two cannot drift apart. The row stride is k_h because the
                // upright picture is four pixels wide.
                EXPECT_EQ(rgba.get_data()[4 * (v * k_h + u) + c], want[c]) << u << "," << v << " channel " << c;
                EXPECT_EQ(up[0]->bytes[4 * (v * k_h + u) + c], want[c]) << u << "," << v << " channel " << c;
            }
        }
}

TEST_F(neurobeauty, deprecated_parameters_warn_on_every_frame_they_hold) {
    if (!with_head()) GTEST_SKIP() << "the head-model resources are absent";
    struct warning_case {
        std::unordered_map<std::string, std::string> parameters;
        // Expected warnings over the two frames of a case, so 2 means one per update and 0 means
        // none.
        int filters, lips;
    };
    // Only the text "true" turns a filter on, so "1" gives no warning; a lips coefficient warns
    // when it is not zero. The last case shows that both warnings can come from the same frame.
    const warning_case cases[] = {
        {{{"filter_noise", "true"}}, 2, 0},
        {{{"filter_noise", "1"}}, 0, 0},
        {{{"lips_morphing_coef", "0.0"}}, 0, 0},
        {{{"lips_morphing_coef", "0.3"}, {"filter_saturate", "true"}}, 2, 2},
    };
    for (const auto& c : cases) {
        // A new recording for each case starts its counts at zero.
        test::log_recording log(severity_level::warning);
        texture->set_parameters(c.parameters);
        for (int i = 0; i < 2; ++i) {
            frame_data frame = beauty_frame(false);
            texture->update(frame);
        }
        EXPECT_EQ(count(log, severity_level::warning, "neuro beauty filters are DEPRECATED"), c.filters);
        EXPECT_EQ(count(log, severity_level::warning, "lips_morphing_coef is DEPRECATED"), c.lips);
    }
}

TEST_F(neurobeauty, a_broken_resource_logs_once_and_keeps_the_picture_and_the_camera_image) {
    if (!with_head()) GTEST_SKIP() << "the head-model resources are absent";
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("neurobeauty_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const test::bytes lut = test::png_file(512, 64, 4);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the texture reads it.
    std::ofstream((folder / "lut4.png").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(lut.data()), std::streamsize(lut.size()));
    // Lets the bare name "lut4.png" used below resolve to this folder. It needs the resources that
    // with_head() created.
    resources->manager.add_base_url("file://" + folder.string() + "/");

    // A good frame: the made-up picture (nothing to do here: the camera picture) replaces the image.
    frame_data good = beauty_frame(true);
    // The good frame has to come first: it provides the one upload that the broken frames must
    // leave in place.
    texture->update(good);
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(good.get_data<full_image_t>().get_data<bpc8_image_t>().get_pixel_format(),
              interfaces::pixel_format::rgba);
    EXPECT_EQ(uploads()[0]->bytes[4 * (1 * k_w + 2) + 0], 2); // pixel (2, 1) is (2, 1, 100)

    test::log_recording log(severity_level::warning);
    texture->set_parameters({{"lut_path", "lut4.png"}});
    // Three frames tell a single report from one per update, which would log three errors.
    for (int i = 0; i < 3; ++i) {
        frame_data frame = beauty_frame(true);
        const auto* before = &frame.get_data<full_image_t>();
        EXPECT_NO_THROW(texture->update(frame));
        EXPECT_EQ(&frame.get_data<full_image_t>(), before);
    }
    // The count is still one, so the broken frames uploaded nothing and the last good picture
    // stays in the texture.
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(count(log, severity_level::error, "Bad LUT texture image format: lut_texture"), 1);
    // After a good frame the same failure is reported again.
    texture->set_parameters({});
    frame_data again = beauty_frame(true);
    // This successful update is what allows the error to be reported again. The same recording is
    // still running, so the total below is 2, not 1.
    texture->update(again);
    texture->set_parameters({{"lut_path", "lut4.png"}});
    frame_data broken = beauty_frame(true);
    texture->update(broken);
    EXPECT_EQ(count(log, severity_level::error, "Bad LUT texture image format: lut_texture"), 2);
    std::filesystem::remove_all(folder);
}

TEST(neurobeauty_effect, an_effect_with_the_texture_loads_with_its_parameters) {
    test::config_fixture f;
    const char* source = std::getenv("VNT_SOURCE_DIR");
    // Must stop the test here, because building a path from a null pointer is undefined. The
    // variable has to be set by whoever runs the test.
    ASSERT_NE(source, nullptr);
    const auto fixture = std::filesystem::path(source) / "libs/scene/tests/fixtures/neuro_beautification";
    std::filesystem::copy_file(fixture / "config.json", f.folder / "config.json");
    f.read_config(load_effect_config(f.effect_folder()));
    const auto image = f.reader->images().at("beauty");
    const auto procedural = engine_asset<assets::procedural_texture>(image);
    ASSERT_NE(procedural, nullptr);
    EXPECT_EQ(procedural->get_algorithm_type(), interfaces::procedural_algorithm_type::NEURO_BEAUTIFICATION);
    const auto parameters = procedural->as_neuro_beautification_processed_texture()->get_parameters();
    EXPECT_EQ(parameters.at("lips_paint"), "true");
    EXPECT_EQ(parameters.at("skin_smooth_strength"), "0.5");
    // Two entries are checked by value; the size also catches a parameter that was dropped or
    // added on the way from the configuration.
    EXPECT_EQ(parameters.size(), 3u);
}

} // namespace
