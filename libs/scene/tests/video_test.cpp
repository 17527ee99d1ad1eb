// The video texture over the recording render engine and generated video files, with the player's
// thread stopped and the tracks' clock stepped by the test: load results told once, sizes before
// and after frames, the playback range handed to the track, frames shown once each in order
// through the pixel-upload backend, and the refused loads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_assets_testing.hpp"
#include "scene_testing.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"
#include "vnt/scene/testing/asset_context.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/testing/stepped_clock.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

using namespace vnt;

struct recording_listener : interfaces::video_loading_result_listener {
    void on_video_loaded(bool success) override { results.push_back(success); }
    std::vector<bool> results;
};

struct video_fixture : ::testing::Test {
    explicit video_fixture(interfaces::render_backend_type backend = interfaces::render_backend_type::opengl)
        : engine({64, 48}, {64, 48}, backend) {
        player.stop();
        clip->set_video_player(&player);
    }
    // A clip of the effect folder.
    std::string write(const std::string& name, test::video_spec spec = {}) {
        test::write_video(folder.dir.path() / name, spec);
        return name;
    }
    // Decoding ahead as the player's thread would, then one frame's update.
    void step(int64_t us) {
        for (int i = 0; i < 4; ++i) player.decode_step(0, false);
        clock.advance(us);
        clip->update(frame);
    }

    test::stepped_clock clock;
    test::effect_folder folder;
    video_player player;
    test::texture_recording_engine engine;
    std::shared_ptr<assets::video> clip = std::make_shared<assets::video>("clip", &engine);
    std::shared_ptr<recording_listener> listener = std::make_shared<recording_listener>();
    frame_data frame;
};

struct uploading_video : video_fixture {
    uploading_video() : video_fixture(interfaces::render_backend_type::external_surface) {}
    // The frame index of every picture sent to the texture from call `from` on.
    std::vector<int> shown(std::size_t from, int frames) const {
        std::vector<int> out;
        for (std::size_t i = from; i < engine.calls.size(); ++i) {
            const auto& c = engine.calls[i];
            if (c.texture != clip->get_texture_id() || c.bytes.size() < 4) continue;
            out.push_back(test::frame_index_of(c.bytes[0], c.bytes[1], c.bytes[2], frames));
        }
        return out;
    }
};

TEST_F(video_fixture, new_video) {
    EXPECT_EQ(clip->get_image_type(), interfaces::image_type::VIDEO);
    EXPECT_EQ(clip->get_width(), 0);
    EXPECT_EQ(clip->get_height(), 0);
    EXPECT_EQ(clip->get_rotation(), 0.f);
    EXPECT_FALSE(clip->is_playing());
    EXPECT_FALSE(clip->is_looped());
    EXPECT_EQ(clip->get_start_position(), 0.f);
    EXPECT_EQ(clip->get_end_position(), 0.f);
    EXPECT_EQ(clip->get_filtering_mode(), interfaces::texture_filtering_mode::LINEAR);
    EXPECT_EQ(clip->get_current_video(), "");
    EXPECT_FALSE(clip->has_frame());
    EXPECT_EQ(clip->get_track(), nullptr);
    EXPECT_EQ(clip->as_media().get(), static_cast<interfaces::media*>(clip.get()));
    EXPECT_EQ(clip->as_image().get(), static_cast<interfaces::image*>(clip.get()));
    EXPECT_EQ(clip->as_video().get(), static_cast<interfaces::video*>(clip.get()));
}

// The listener hears once, at the next update: true for a file that opened, false for one that did
// not (a missing file, or a name an effect may not give); the failed track stays.
TEST_F(video_fixture, a_load_is_reported_once_at_the_next_update) {
    const std::string good = write("a.mp4");
    const std::string absolute = (folder.dir.path() / good).string();
    struct row {
        std::string path;
        bool opened;
    };
    for (const auto& r : {row{good, true}, row{"missing.mp4", false}, row{absolute, false}, row{"sub/../a.mp4", false},
                          row{"file://" + absolute, false}}) {
        SCOPED_TRACE(r.path);
        test::log_recording log(severity_level::error);
        auto told = std::make_shared<recording_listener>();
        clip->set_start_position(2.5f);
        clip->load(r.path, told);
        EXPECT_TRUE(told->results.empty());
        EXPECT_EQ(clip->get_current_video(), r.path);
        EXPECT_EQ(clip->get_start_position(), 0.f);
        EXPECT_EQ(clip->get_end_position(), -1.f);
        ASSERT_NE(clip->get_track(), nullptr);
        clip->update(frame);
        clip->update(frame);
        EXPECT_EQ(told->results, std::vector<bool>{r.opened});
        EXPECT_EQ(log.count("video_texture(" + r.path + ")", "error open file", severity_level::error),
                  r.opened ? 0 : 1);
    }
    // A result waits for a listener.
    clip->load(good, nullptr);
    clip->update(frame);
    EXPECT_FALSE(clip->is_playing());
}

// Before a frame is taken the size is the track's; afterwards the last frame's, until a frame of the
// next file arrives.
TEST_F(uploading_video, sizes_follow_the_track_then_the_frames_taken) {
    test::video_spec wide;
    wide.width = 640;
    wide.height = 360;
    wide.frames = 2;
    test::video_spec small;
    small.width = 32;
    small.height = 16;
    small.frames = 2;
    const std::string first = write("wide.mp4", wide), second = write("small.mp4", small);
    clip->load(first, listener);
    EXPECT_EQ(clip->get_width(), 640);
    EXPECT_EQ(clip->get_height(), 360);
    clip->play();
    step(0);
    EXPECT_TRUE(clip->has_frame());
    clip->load(second, listener);
    EXPECT_FALSE(clip->has_frame());
    EXPECT_EQ(clip->get_width(), 640) << "the last frame taken";
    clip->play();
    step(0);
    EXPECT_EQ(clip->get_width(), 32);
    EXPECT_EQ(clip->get_height(), 16);
    EXPECT_EQ(listener->results, (std::vector<bool>{true, true}));
}

// play hands the range to the track in microseconds: start 2.5 s, end unchanged (to the end); a
// negative start plays from 0.
TEST_F(video_fixture, play_starts_the_track_at_the_start_position) {
    test::video_spec spec;
    spec.frames = 100; // 4 s at 25 fps
    spec.fps = 25;
    const std::string path = write("long.mp4", spec);
    for (const auto& [start, position] : {std::pair{2.5f, 2'500'000ull}, std::pair{-1.f, 0ull}}) {
        SCOPED_TRACE(start);
        clip->load(path, listener);
        clip->set_start_position(start);
        clip->play();
        EXPECT_TRUE(clip->is_playing());
        EXPECT_EQ(clip->get_track()->get_position(), position);
        clip->pause();
        EXPECT_FALSE(clip->is_playing());
        clip->resume();
        EXPECT_TRUE(clip->is_playing());
        clip->stop();
        EXPECT_FALSE(clip->is_playing());
    }
}

// A looped clip stepped one frame period per update sends every frame once, in order, the last of a
// pass before the rewind; updates without a new frame send nothing.
TEST_F(uploading_video, a_looped_clip_sends_every_frame_once_in_order) {
    test::video_spec spec;
    spec.frames = 10;
    spec.fps = 25;
    clip->load(write("loop.mp4", spec), listener);
    clip->set_looped(true);
    clip->play();
    step(0);
    for (int k = 1; k < 20; ++k) {
        step(40'000);
        if (k != 5) continue;
        const std::size_t sent = engine.calls.size();
        clip->update(frame);
        clip->update(frame);
        EXPECT_EQ(engine.calls.size(), sent) << "no new frame, nothing sent";
    }
    std::vector<int> expected;
    for (int k = 0; k < 20; ++k) expected.push_back(k % 10);
    EXPECT_EQ(shown(0, 10), expected);
    const auto& last = engine.calls.back();
    EXPECT_EQ(last.width, 64u);
    EXPECT_EQ(last.height, 48u);
    EXPECT_EQ(last.format, interfaces::pixel_format_type::RGBA8);
    EXPECT_EQ(last.filtering, 1u);
    EXPECT_EQ(last.row_stride, 64u * 4);
    EXPECT_EQ(last.name, "");
}

// On OpenGL a frame streams into the texture once the engine is built, with the filtering of the
// track: a filtering mode set later waits for the next load.
TEST_F(video_fixture, opengl_frames_stream_after_the_build_with_the_tracks_filtering) {
    test::video_spec spec;
    spec.frames = 4;
    spec.fps = 25;
    clip->set_filtering_mode(interfaces::texture_filtering_mode::POINT);
    clip->load(write("point.mp4", spec), listener);
    clip->play();
    step(0);
    EXPECT_TRUE(engine.streamed.empty()) << "not before the build";
    engine.mark_built();
    clip->set_filtering_mode(interfaces::texture_filtering_mode::LINEAR);
    clip->update(frame);
    step(40'000);
    ASSERT_EQ(engine.streamed.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& c = engine.streamed[k];
        EXPECT_EQ(c.texture, clip->get_texture_id());
        EXPECT_EQ(c.filtering, 0u);
        EXPECT_EQ(c.format, interfaces::pixel_format_type::RGBA8);
        EXPECT_EQ(c.width, 64u);
        EXPECT_EQ(c.height, 48u);
        EXPECT_EQ(c.row_stride, 64u * 4);
        ASSERT_EQ(c.bytes.size(), 64u * 48 * 4);
        EXPECT_EQ(test::frame_index_of(c.bytes[0], c.bytes[1], c.bytes[2], 4), static_cast<int>(k));
    }
    for (const auto& c : engine.calls) EXPECT_NE(c.texture, clip->get_texture_id()) << "no contents upload";
    EXPECT_TRUE(engine.externals.empty());
}

// An end position stops the clip after it; without one it plays to the end.
TEST_F(uploading_video, the_end_position_ends_playback) {
    test::video_spec spec;
    spec.frames = 10;
    spec.fps = 25;
    const std::string path = write("ten.mp4", spec);
    // The track hands out the picture it decoded just past the end (0.12 s) before it stops.
    for (const auto& [end, last] : {std::pair{0.1f, 3}, std::pair{0.f, 9}}) {
        SCOPED_TRACE(end);
        clip->load(path, listener);
        clip->set_end_position(end);
        const std::size_t from = engine.calls.size();
        clip->play();
        step(0);
        for (int k = 1; k < 14; ++k) step(40'000);
        EXPECT_FALSE(clip->is_playing());
        const auto frames = shown(from, 10);
        ASSERT_FALSE(frames.empty());
        EXPECT_LE(frames.back(), last);
        EXPECT_GE(frames.size(), std::size_t(last));
    }
}

// The composer's load tells its listener at once; its fetch_frame decodes the first frame now.
TEST_F(uploading_video, load_and_report_tells_at_once) {
    const std::string path = write("a.mp4");
    EXPECT_TRUE(clip->load_and_report(path, listener));
    EXPECT_EQ(listener->results, std::vector<bool>{true});
    EXPECT_EQ(clip->get_width(), 64);
    clip->fetch_frame();
    clip->update(frame);
    EXPECT_TRUE(clip->has_frame()) << "the fetched frame, while stopped";
    EXPECT_EQ(shown(0, 10), std::vector<int>{0});
    clip->update(frame);
    EXPECT_EQ(listener->results, std::vector<bool>{true}) << "told once";

    auto failed = std::make_shared<recording_listener>();
    {
        test::log_recording quiet(severity_level::error);
        EXPECT_TRUE(clip->load_and_report("missing.mp4", failed));
    }
    EXPECT_EQ(failed->results, std::vector<bool>{false});
    EXPECT_FALSE(clip->load_and_report(path, nullptr));
}

TEST_F(video_fixture, refused_loads) {
    const std::string path = write("a.mp4");
    auto orphan = std::make_shared<assets::video>("orphan", &engine);
    test::expect_engine_error<std::runtime_error>([&] { orphan->load(path, listener); }, "video: no video player");

    clip->load(path, listener);
    clip->set_filtering_mode(interfaces::texture_filtering_mode::TRILINEAR);
    EXPECT_EQ(clip->get_filtering_mode(), interfaces::texture_filtering_mode::TRILINEAR);
    test::expect_engine_error<std::runtime_error>([&] { clip->load(path, listener); },
                                                  "Unsupported texture filtering mode.");
    EXPECT_EQ(clip->get_track(), nullptr) << "the old track is gone";

    clip->set_filtering_mode(interfaces::texture_filtering_mode::POINT);
    const std::string error = test::quiet_exception_text<std::runtime_error>([&] { clip->load_by_fd(0, listener); });
    EXPECT_TRUE(error.ends_with(". only android supports loading resources by descriptor")) << error;
    EXPECT_EQ(clip->get_track(), nullptr);
    EXPECT_EQ(clip->get_current_video(), path);
    clip->play();
    EXPECT_FALSE(clip->is_playing());
    EXPECT_EQ(clip->get_width(), 0);
    clip->update(frame);
    EXPECT_TRUE(listener->results.empty());
}

// The player owns the tracks: a new load, a new player and the video's end each remove one.
TEST_F(video_fixture, tracks_leave_the_player_with_the_video) {
    const std::string path = write("a.mp4");
    clip->load(path, listener);
    EXPECT_TRUE(player.decode_step(0, false));
    clip->load(path, listener);
    EXPECT_TRUE(player.decode_step(0, false));
    clip.reset();
    player.decode_step(0, false); // destroys the removed track
    EXPECT_FALSE(player.decode_step(0, false));

    video_player other;
    other.stop();
    auto moved = std::make_shared<assets::video>("moved", &engine);
    moved->set_video_player(&player);
    moved->load(path, listener);
    EXPECT_TRUE(player.decode_step(0, false));
    moved->set_video_player(&other);
    EXPECT_EQ(moved->get_track(), nullptr);
    player.decode_step(0, false);
    EXPECT_FALSE(player.decode_step(0, false));
}

// The asset manager gives its videos the effect's player.
TEST(video_asset_manager, videos_get_the_managers_player) {
    test::effect_folder folder;
    test::write_video(folder.dir.path() / "a.mp4", {});
    test::texture_recording_engine engine;
    auto assets = test::make_asset_manager();
    assets->set_render_engine(&engine);
    auto made = std::static_pointer_cast<assets::video>(assets->create_image("clip", interfaces::image_type::VIDEO));
    auto listener = std::make_shared<recording_listener>();
    made->load("a.mp4", listener);
    frame_data frame;
    made->update(frame);
    EXPECT_EQ(listener->results, std::vector<bool>{true});
}

} // namespace
