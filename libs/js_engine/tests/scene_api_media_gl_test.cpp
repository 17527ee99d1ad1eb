// The media classes as effect scripts use them, on a real scene: an audio track's volume clamp,
// range and playback through the recording audio manager; a video's playback settings; the
// descriptor loads that never reach the engine; load paths handed on unchanged; and the script
// function given to "Video.load", called once with the outcome at the video's next update (the
// engine's video, whose missing file reports false, and a test video that reports true).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene_api_testing.hpp"
#include "vnt/scene/interfaces/audio_track.hpp"
#include "vnt/scene/interfaces/media.hpp"
#include "vnt/scene/interfaces/texture.hpp"
#include "vnt/scene/interfaces/video.hpp"
#include "vnt/scene/internal/assets/images/video.hpp"

namespace vnt::test {
namespace {

namespace api = vnt::interfaces;

using media_api = scene_api_gl_test;

// A video whose every load reports `result` at its next update; it keeps what reached it.
class reporting_video : public api::video {
public:
    explicit reporting_video(bool result = true) : m_result(result) {}

    std::string get_current_video() const override { return loads.empty() ? "" : loads.back(); }
    int get_width() const override { return 0; }
    int get_height() const override { return 0; }
    void load(const std::string& path, const std::shared_ptr<api::video_loading_result_listener>& listener) override {
        loads.push_back(path);
        m_listener = listener;
    }
    void load_by_fd(int, const std::shared_ptr<api::video_loading_result_listener>&) override { ++descriptor_loads; }
    std::shared_ptr<api::media> as_media() override { return nullptr; }
    std::shared_ptr<api::image> as_image() override { return nullptr; }
    float get_rotation() override { return 0; }
    void set_filtering_mode(api::texture_filtering_mode) override {}
    api::texture_filtering_mode get_filtering_mode() override { return api::texture_filtering_mode::LINEAR; }

    // The listener of the last load hears the result once; it may load again meanwhile.
    void update() {
        if (const auto told = std::exchange(m_listener, nullptr)) told->on_video_loaded(m_result);
    }

    std::vector<std::string> loads;
    int descriptor_loads = 0;

private:
    bool m_result;
    std::shared_ptr<api::video_loading_result_listener> m_listener;
};

// Warnings of failed calls of script values by the engine.
int script_exceptions(const log_recording& log) {
    int n = 0;
    for (const auto& entry : log.entries("java script"))
        if (entry.level == severity_level::warning && entry.line.find("quickjs exception") != std::string::npos) ++n;
    return n;
}

const char* const record_calls =
    "var seen = [];"
    "function heard(tag) { return function(ok) {"
    "  seen.push(tag + ':' + ok + ':' + (this === globalThis) + ':' + arguments.length); }; }"
    "function took() { var s = seen.join(); seen = []; return s; }";

TEST_F(media_api, audio_volume_is_clamped_and_the_range_reaches_the_unit) {
    auto track = assets->create_audio_track("ding");
    give("track", track);
    for (auto [given, kept] : {std::pair{"1.5", 1.f}, {"-1", 0.f}, {"0.25", 0.25f}, {"'0.5'", 0.5f}}) {
        run(std::string("t.track.setVolume(") + given + ");");
        EXPECT_EQ(track->get_volume(), kept) << given;
    }
    log_recording log;
    run("var media = t.track.asMedia(); media.setStartPosition(1.5); media.setEndPosition(3); media.setLooped(true);"
        "t.track.load('sounds/ding.ogg'); media.play(); media.pause(); media.resume();");
    const auto made = audio_calls->of("create_unit");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].path, "sounds/ding.ogg");
    EXPECT_EQ(made[0].start_ms, 1500);
    EXPECT_EQ(made[0].end_ms, 3000);
    EXPECT_EQ(track->get_current_track(), "sounds/ding.ogg");
    const auto plays = audio_calls->of("play");
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_TRUE(plays[0].flag) << "looped";
    EXPECT_EQ(audio_calls->of("pause").size(), 1u);
    EXPECT_EQ(audio_calls->of("resume").size(), 1u);
    EXPECT_TRUE(track->as_media()->is_playing());
    EXPECT_TRUE(failed_calls(log).empty());

    audio_calls->throwing_paths.insert("sounds/broken.ogg");
    EXPECT_EQ(run("String(t.track.load('sounds/broken.ogg'))"), "undefined");
    ASSERT_EQ(failed_calls(log).size(), 1u);
    EXPECT_EQ(failed_calls(log)[0], "Exception: cannot load sounds/broken.ogg");
    EXPECT_EQ(track->get_current_track(), "sounds/ding.ogg");
    EXPECT_FALSE(track->as_media()->is_playing()) << "the track has no sound now";
}

// Names from scripts reach the engine as written: the engine's own lookup confines them.
TEST_F(media_api, load_paths_reach_the_engine_unchanged) {
    auto video = std::make_shared<reporting_video>();
    give("video", std::static_pointer_cast<api::video>(video));
    auto track = assets->create_audio_track("ding");
    give("track", track);
    const std::vector<std::string> paths = {"/etc/passwd", "file:///etc/passwd", "../../x.mp4", "videos/a.mp4",
                                            "$builtin$x"};
    for (const auto& path : paths) run("t.video.load('" + path + "', function() {}); t.track.load('" + path + "');");
    EXPECT_EQ(video->loads, paths);
    std::vector<std::string> reached;
    for (const auto& call : audio_calls->of("create_unit")) reached.push_back(call.path);
    EXPECT_EQ(reached, paths);
}

TEST_F(media_api, descriptor_loads_never_reach_the_engine) {
    auto video = std::make_shared<reporting_video>();
    give("video", std::static_pointer_cast<api::video>(video));
    auto clip = assets->create_image("clip", api::image_type::VIDEO)->as_video();
    give("clip", clip);
    run(record_calls);
    for (const char* target : {"t.video", "t.clip"}) {
        log_recording log;
        EXPECT_EQ(run(std::string("String(") + target + ".loadByFd(3, heard('fd')))"), "undefined");
        const auto failures = failed_calls(log);
        ASSERT_EQ(failures.size(), 1u) << target;
        EXPECT_EQ(failures[0].rfind("Exception: ", 0), 0u);
        EXPECT_NE(failures[0].find("only android supports loading resources by descriptor"), std::string::npos)
            << failures[0];
    }
    EXPECT_EQ(video->descriptor_loads, 0);
    video->update();
    update_scene();
    EXPECT_EQ(run("took()"), "");
    EXPECT_EQ(clip->get_current_video(), "");
    EXPECT_EQ(clip->get_width(), 0);
    EXPECT_FALSE(clip->as_media()->is_playing());
}

TEST_F(media_api, the_engine_video_reports_a_missing_file_once_at_its_next_update) {
    auto image = assets->create_image("clip", api::image_type::VIDEO);
    auto clip = image->as_video();
    give("clip", clip);
    run(record_calls);
    log_recording log;
    run("t.clip.load('videos/missing.mp4', heard('clip'));"
        "var media = t.clip.asMedia(); media.setStartPosition(2); media.setEndPosition(4); media.setLooped(true);");
    EXPECT_EQ(clip->get_current_video(), "videos/missing.mp4");
    EXPECT_EQ(clip->as_media()->get_start_position(), 2.f);
    EXPECT_EQ(clip->as_media()->get_end_position(), 4.f);
    EXPECT_TRUE(clip->as_media()->is_looped());
    EXPECT_EQ(run("took()"), "") << "nothing before the update";
    update_scene();
    EXPECT_EQ(run("took()"), "clip:false:true:1");
    update_scene();
    EXPECT_EQ(run("took()"), "") << "once";

    // Names outside the effect are the engine's to refuse: the load is made, and it fails.
    for (const char* path : {"/etc/passwd", "file:///etc/passwd", "../../x.mp4"}) {
        run("t.clip.load('" + std::string(path) + "', heard('clip'));");
        EXPECT_EQ(clip->get_current_video(), path);
        update_scene();
        EXPECT_EQ(run("took()"), "clip:false:true:1") << path;
    }
    EXPECT_TRUE(failed_calls(log).empty());
}

TEST_F(media_api, listeners_of_script_functions) {
    auto first = std::make_shared<reporting_video>(true);
    auto second = std::make_shared<reporting_video>(false);
    give("first", std::static_pointer_cast<api::video>(first));
    give("second", std::static_pointer_cast<api::video>(second));
    run(record_calls);

    // Called once, with the one result and null for `this`, which a function sees as the global object.
    run("t.first.load('a.mp4', heard('a'));");
    first->update();
    EXPECT_EQ(run("took()"), "a:true:true:1");
    first->update();
    EXPECT_EQ(run("took()"), "");

    // Two armed at once, each hears its own video.
    run("t.first.load('b.mp4', heard('b')); t.second.load('c.mp4', heard('c'));");
    second->update();
    first->update();
    EXPECT_EQ(run("took()"), "c:false:true:1,b:true:true:1");

    // A load started inside the notification arms a listener of its own.
    run("t.first.load('d.mp4', function(ok) { seen.push('d:' + ok); t.first.load('e.mp4', heard('e')); });");
    first->update();
    EXPECT_EQ(run("took()"), "d:true");
    EXPECT_EQ(first->loads.back(), "e.mp4");
    first->update();
    EXPECT_EQ(run("took()"), "e:true:true:1");

    // Anything else is taken and fails when it is called.
    for (const char* given : {"5", "undefined", "'text'"}) {
        log_recording log;
        EXPECT_EQ(run(std::string("String(t.first.load('f.mp4', ") + given + "))"), "undefined") << given;
        EXPECT_TRUE(failed_calls(log).empty()) << given;
        EXPECT_EQ(script_exceptions(log), 0) << given;
        first->update();
        EXPECT_EQ(script_exceptions(log), 1) << given;
        EXPECT_TRUE(failed_calls(log).empty()) << given;
    }
    log_recording log;
    run("t.first.load('g.mp4');");
    first->update();
    EXPECT_EQ(script_exceptions(log), 1) << "a missing listener is undefined";
}

TEST_F(media_api, a_notification_after_the_script_engine_ended_does_nothing) {
    auto video = std::make_shared<reporting_video>();
    give("video", std::static_pointer_cast<api::video>(video));
    run("var seen = []; t.video.load('a.mp4', function(ok) { seen.push(ok); });");
    engine.reset();
    log_recording log;
    video->update();
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(media_api, the_scene_outlives_the_script_engine_of_a_pending_load) {
    auto clip = assets->create_image("clip", api::image_type::VIDEO)->as_video();
    give("clip", clip);
    run("var seen = []; t.clip.load('videos/missing.mp4', function(ok) { seen.push(ok); });");
    engine.reset();
    log_recording log(severity_level::warning);
    update_scene();
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(clip->get_current_video(), "videos/missing.mp4");
}

} // namespace
} // namespace vnt::test
