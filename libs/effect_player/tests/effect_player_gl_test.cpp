// The effect player drawing a small effect: what `draw` returns under each render consistency mode
// while the recognizer is held back by a feature of the test's own, the activation of an effect as
// the listeners hear it, and reading the drawn pixels back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <memory>
#include <semaphore>
#include <string>

#include "player_testing.hpp"
#include "vnt/effect_player/listener_factories.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/recognizer/testing/test_features.hpp"
#include "vnt/test/gl_context.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using mode = vnt::interfaces::consistency_mode;

// The camera picture and nothing else, as an effect folder of its own.
constexpr const char* camera_effect = R"({
    "assets": {"images": {"camera": {"type": "procedural_texture", "algorithm": "camera_composer"}}},
    "scene": "camera"
})";

class player_gl : public vnt::test::gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        vnt::utility::load_gl_functions();
        resources = std::make_unique<vnt::resource_manager>();
        resources->add_url_scheme_handler("file");
        const char* source = std::getenv("VNT_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        resources->add_base_url(std::string("file://") + source + "/resources");
        resources->add_base_url("file:///");
        folder.write("fx/config.json", camera_effect);

        player = vnt::test::make_player(64, 64);
        player->surface_created(64, 64);
        // As the desktop application runs it: each result is the frame it was recognised on.
        player->set_recognizer_use_future_filter(false);
        // Every recognition pass waits for a permit of the test.
        vnt::test::feature_script script;
        script.on_process = [permits = permits](vnt::frame_data&) { permits->acquire(); };
        player->recognizer().add_feature(std::make_shared<vnt::test::test_feature<1>>(script), {});
        player->add_effect_activation_completion_listener(std::make_shared<completion_listener>(completions));
        player->add_effect_info_listener(
            vnt::make_effect_info_listener([this](const vnt::interfaces::effect_info& info) { infos.add(info.url); }));
    }

    void TearDown() override {
        permits->release(1000);
        if (player) player->surface_destroyed();
        player.reset();
        resources.reset();
        gl_test::TearDown();
    }

    std::string effect_folder() const { return (folder / "fx").string(); }

    // Lets `n` passes run and waits until their frames wait to be popped.
    void recognise(int n = 1) {
        permits->release(n);
        player->recognizer().pause();
        player->recognizer().start();
    }

    struct completion_listener : vnt::interfaces::effect_activation_completion_listener {
        explicit completion_listener(vnt::test::shared_list<std::string>& urls) : urls(urls) {}
        void on_effect_activation_completed(const std::string& url) override { urls.add(url); }
        vnt::test::shared_list<std::string>& urls;
    };

    vnt::test::temp_dir folder;
    std::unique_ptr<vnt::resource_manager> resources;
    std::shared_ptr<std::counting_semaphore<>> permits = std::make_shared<std::counting_semaphore<>>(0);
    std::unique_ptr<vnt::effect_player> player;
    vnt::test::shared_list<std::string> completions;
    vnt::test::shared_list<std::string> infos;
};

struct initialising_row {
    mode m;
    int64_t while_held_back; // the recognizer has not finished the first frame
    int64_t once_recognised;
};

class player_gl_modes : public player_gl, public ::testing::WithParamInterface<initialising_row> {};

TEST_P(player_gl_modes, draw_while_an_effect_initialises_and_after_its_activation_completes) {
    const auto& r = GetParam();
    player->set_render_consistency_mode(r.m);
    EXPECT_EQ(player->draw(), -1); // no effect and no picture yet
    player->effect_manager()->load(effect_folder());
    player->push_frame_with_number(vnt::test::rgba_image(), 1);
    // The push took the effect's feature request: the effect initialises until a frame is done.
    ASSERT_TRUE(player->is_effect_initialization_state());
    ASSERT_EQ(infos.values().size(), 1u);
    EXPECT_NE(infos.values()[0].find("/fx"), std::string::npos) << infos.values()[0];
    EXPECT_EQ(player->draw(), r.while_held_back);
    EXPECT_EQ(player->draw(), r.while_held_back);
    EXPECT_TRUE(completions.values().empty());

    recognise();
    ASSERT_EQ(completions.values().size(), 1u);
    EXPECT_EQ(completions.values()[0], infos.values()[0]);
    EXPECT_FALSE(player->is_effect_initialization_state());
    EXPECT_EQ(player->draw(), r.once_recognised);
}

INSTANTIATE_TEST_SUITE_P(modes, player_gl_modes,
                         ::testing::Values(initialising_row{mode::mode_0, -1, 1}, // only new recognised frames
                                           initialising_row{mode::mode_1, -1, 1}, // waits for the recognizer
                                           initialising_row{mode::mode_2, 1, 1},  // starts caught up
                                           initialising_row{mode::mode_3, 1, 1},  // the newest camera picture
                                           initialising_row{mode::mode_4, -1, 1}  // waits like mode 1
                                           ));

TEST_F(player_gl, modes_of_a_ready_effect_draw_new_held_or_newest_frames) {
    player->effect_manager()->load(effect_folder());
    player->push_frame_with_number(vnt::test::rgba_image(), 1);
    recognise();
    ASSERT_EQ(completions.values().size(), 1u);

    // Mode 0 draws only what is new.
    player->set_render_consistency_mode(mode::mode_0);
    EXPECT_EQ(player->draw(), 1);
    EXPECT_EQ(player->draw(), -1);
    player->push_frame(vnt::test::rgba_image());
    EXPECT_EQ(player->draw(), -1); // pushed, not recognised yet
    recognise();
    EXPECT_EQ(player->draw(), 2);

    // Mode 3 draws the held frame again while nothing new arrives.
    player->set_render_consistency_mode(mode::mode_3);
    player->push_frame(vnt::test::rgba_image());
    EXPECT_EQ(player->draw(), 2);
    EXPECT_EQ(player->draw(), 2);
    recognise();
    EXPECT_EQ(player->draw(), 3);

    // Mode 2 after a draw of another mode waits for the recognizer to catch up with the held frame
    // once, then draws the newest camera picture numbered as the last push.
    player->set_render_consistency_mode(mode::mode_2);
    EXPECT_EQ(player->draw(), -1);
    player->push_frame(vnt::test::rgba_image());
    EXPECT_EQ(player->draw(), -1);
    recognise();
    EXPECT_EQ(player->draw(), 4);
    player->push_frame(vnt::test::rgba_image());
    EXPECT_EQ(player->draw(), 5); // not recognised, drawn all the same
    EXPECT_EQ(player->draw(), 5);
}

TEST_F(player_gl, read_pixels_gives_the_drawn_effect_at_the_effect_size) {
    player->effect_manager()->load(effect_folder());
    player->set_render_consistency_mode(mode::mode_3);
    player->push_frame(vnt::test::rgba_image(64, 64));
    recognise();
    ASSERT_EQ(player->draw(), 1);
    const auto pixels = player->read_pixels();
    EXPECT_EQ(pixels.format, vnt::interfaces::pixel_format::rgba);
    EXPECT_EQ(pixels.width, 64);
    EXPECT_EQ(pixels.height, 64);
    ASSERT_EQ(pixels.data.size, 64u * 64u * 4u);
    // The grey camera picture.
    EXPECT_NEAR(pixels.data.data[(32 * 64 + 32) * 4], 128, 2);
}

TEST_F(player_gl, stopping_and_playing_on_another_thread_while_drawing_keeps_every_draw_whole) {
    permits->release(100000);
    player->effect_manager()->load(effect_folder());
    player->set_render_consistency_mode(mode::mode_3);
    std::atomic<bool> running{true};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i) {
            player->playback_stop();
            player->push_frame(vnt::test::rgba_image());
            player->playback_play();
        }
        running = false;
    });
    int64_t last = -1;
    while (running) {
        player->push_frame(vnt::test::rgba_image());
        const int64_t drawn = player->draw();
        EXPECT_GE(drawn, -1);
        last = std::max(last, drawn);
    }
    host.join();
    EXPECT_GT(last, 0);
}

} // namespace
