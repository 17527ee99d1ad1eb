#include <gtest/gtest.h>

#include "image_assets_testing.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;

struct recording_listener : interfaces::video_loading_result_listener {
    void on_video_loaded(bool success) override { results.push_back(success); }
    std::vector<bool> results;
};

struct video_fixture : ::testing::Test {
    test::texture_recording_engine engine;
    std::shared_ptr<assets::video> clip = std::make_shared<assets::video>("clip", &engine);
    std::shared_ptr<recording_listener> listener = std::make_shared<recording_listener>();
    frame_data frame;
};

TEST_F(video_fixture, new_video) {
    EXPECT_EQ(clip->get_image_type(), interfaces::image_type::VIDEO);
    EXPECT_EQ(clip->get_width(), 0);
    EXPECT_EQ(clip->get_height(), 0);
    EXPECT_FALSE(clip->is_playing());
    EXPECT_FALSE(clip->is_looped());
    EXPECT_EQ(clip->get_start_position(), 0.f);
    EXPECT_EQ(clip->get_end_position(), 0.f);
    EXPECT_EQ(clip->get_filtering_mode(), interfaces::texture_filtering_mode::LINEAR);
    EXPECT_EQ(clip->get_current_video(), "");
    EXPECT_EQ(clip->as_media().get(), static_cast<interfaces::media*>(clip.get()));
    EXPECT_EQ(clip->as_image().get(), static_cast<interfaces::image*>(clip.get()));
}

// A load logs that videos are not available and tells its listener false once, at the next update.
TEST_F(video_fixture, every_load_reports_false_once) {
    test::log_recording log(severity_level::warning);
    clip->set_start_position(2.5f);
    clip->load("clips/a.mp4", listener);
    EXPECT_EQ(log.count("assets::video", "video textures are not available yet: clips/a.mp4", severity_level::warning),
              1);
    EXPECT_TRUE(listener->results.empty());
    EXPECT_EQ(clip->get_current_video(), "clips/a.mp4");
    EXPECT_EQ(clip->get_start_position(), 0.f);
    EXPECT_EQ(clip->get_end_position(), -1.f);
    clip->update(frame);
    clip->update(frame);
    EXPECT_EQ(listener->results, std::vector<bool>{false});

    // Playback asks nothing of a video without frames.
    clip->set_looped(true);
    clip->play();
    clip->pause();
    clip->resume();
    clip->stop();
    EXPECT_FALSE(clip->is_playing());
    EXPECT_TRUE(clip->is_looped());
    EXPECT_EQ(clip->get_width(), 0);
    EXPECT_FALSE(clip->has_frame());
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_TRUE(engine.externals.empty());

    // The composer's load hears at once; without a listener nothing is reported.
    auto second = std::make_shared<recording_listener>();
    EXPECT_TRUE(clip->load_and_report("b.webm", second));
    EXPECT_EQ(second->results, std::vector<bool>{false});
    EXPECT_FALSE(clip->load_and_report("c.webm", nullptr));
}

TEST_F(video_fixture, refused_loads) {
    clip->set_filtering_mode(interfaces::texture_filtering_mode::TRILINEAR);
    EXPECT_EQ(clip->get_filtering_mode(), interfaces::texture_filtering_mode::TRILINEAR);
    test::expect_engine_error<std::runtime_error>([&] { clip->load("a.mp4", listener); },
                                                  "Unsupported texture filtering mode.");
    clip->set_filtering_mode(interfaces::texture_filtering_mode::POINT);
    test::expect_engine_error<std::runtime_error>([&] { clip->load_by_fd(0, listener); },
                                                  "only android supports loading resources by descriptor");
    EXPECT_EQ(clip->get_current_video(), "");
    clip->update(frame);
    EXPECT_TRUE(listener->results.empty());
}

} // namespace
