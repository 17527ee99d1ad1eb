// Audio tracks over the recording audio manager: the defaults and the volume clamp, the effect
// volume at load and at set_volume, the failed load that leaves no sound, the play notification,
// the playing flag through pause, resume and stop, and the asset manager's registry of tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "vnt/audio_player/testing/recording_audio_manager.hpp"
#include "vnt/scene/internal/assets/audio_track.hpp"
#include "vnt/scene/testing/asset_context.hpp"

namespace {

using namespace vnt;
using notification = std::tuple<std::string, bool, int64_t, int64_t>;

// An asset manager over a recording audio manager, with every play notification collected.
struct audio_fixture {
    audio_fixture() {
        assets.set_audio_play_callback([this](const std::string& file, bool looped, int64_t start, int64_t end) {
            notified.emplace_back(file, looped, start, end);
        });
    }
    std::shared_ptr<assets::audio_track> make_track() {
        auto track = std::make_shared<assets::audio_track>(assets);
        track->set_audio_manager(&audio);
        return track;
    }
    // The volumes given to unit `unit`, in order.
    std::vector<float> volumes(int unit) const {
        std::vector<float> found;
        for (const auto& call : recording->of("set_volume"))
            if (call.unit == unit) found.push_back(call.volume);
        return found;
    }

    std::shared_ptr<test::audio_recording> recording = std::make_shared<test::audio_recording>();
    audio_manager audio{std::make_unique<test::recording_audio_manager>(recording)};
    test::fake_asset_delegate delegate;
    video_player player;
    asset_manager assets{delegate, player, audio};
    std::vector<notification> notified;
};

TEST(audio_track, starts_without_sound_and_clamps_its_volume) {
    audio_fixture f;
    auto track = f.make_track();
    EXPECT_EQ(track->get_volume(), 0.7f);
    EXPECT_EQ(track->get_start_position(), 0.f);
    EXPECT_EQ(track->get_end_position(), 0.f);
    EXPECT_FALSE(track->is_looped());
    EXPECT_FALSE(track->is_playing());
    EXPECT_EQ(track->get_current_track(), "");
    EXPECT_EQ(track->as_media(), std::static_pointer_cast<interfaces::media>(track));
    for (const auto& [given, kept] : std::vector<std::pair<float, float>>{{1.5f, 1.f}, {-1.f, 0.f}, {0.25f, 0.25f}}) {
        track->set_volume(given);
        EXPECT_EQ(track->get_volume(), kept) << given;
    }
    EXPECT_TRUE(f.recording->calls.empty());
}

// The unit always plays at the effect volume times the track's, from the load on.
TEST(audio_track, the_unit_plays_at_the_effect_volume_times_the_track_volume) {
    audio_fixture f;
    f.assets.set_effect_volume(0.5f);
    auto track = f.make_track();
    track->load("a.ogg");
    track->set_volume(0.8f);
    EXPECT_EQ(track->get_volume(), 0.8f);
    track->load("b.ogg");
    EXPECT_EQ(f.volumes(0), (std::vector<float>{0.5f * 0.7f, 0.5f * 0.8f}));
    EXPECT_EQ(f.volumes(1), (std::vector<float>{0.5f * 0.8f}));
    EXPECT_EQ(f.recording->of("destroy").size(), 1u); // the first unit went with the second load
    EXPECT_EQ(track->get_current_track(), "b.ogg");
}

TEST(audio_track, a_file_the_audio_manager_cannot_load_leaves_no_sound) {
    audio_fixture f;
    f.recording->invalid_paths = {"broken.wav"};
    auto track = f.make_track();
    track->load("a.ogg");
    track->play();
    track->load("broken.wav");
    EXPECT_EQ(track->get_current_track(), "a.ogg");
    track->set_looped(true);
    EXPECT_FALSE(track->is_playing());
    EXPECT_FALSE(track->is_looped());
    track->play();
    track->pause();
    track->resume();
    track->stop();
    track->set_volume(0.3f);
    EXPECT_EQ(f.notified.size(), 1u); // the play before the failed load
    EXPECT_EQ(f.recording->of("play").size(), 1u);
    for (const char* what : {"pause", "resume", "stop"}) EXPECT_TRUE(f.recording->of(what).empty()) << what;
    EXPECT_TRUE(f.volumes(1).empty());

    // An error of the audio manager reaches the caller and leaves no sound either.
    f.recording->throwing_paths = {"throws.wav"};
    track->load("a.ogg");
    EXPECT_THROW(track->load("throws.wav"), std::runtime_error);
    EXPECT_FALSE(track->is_looped());
}

TEST(audio_track, play_tells_the_asset_manager_once_and_starts_the_unit_with_its_range) {
    audio_fixture f;
    auto track = f.make_track();
    track->set_looped(true); // remembered before any load
    EXPECT_FALSE(track->is_looped());
    track->set_start_position(1.5f);
    track->set_end_position(3.f);
    track->load("a.ogg");
    EXPECT_TRUE(track->is_looped());
    EXPECT_FALSE(track->is_playing());
    track->play();
    EXPECT_EQ(f.notified, (std::vector<notification>{{"a.ogg", true, 1500, 3000}}));
    const auto created = f.recording->of("create_unit");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(std::make_tuple(created[0].path, created[0].start_ms, created[0].end_ms),
              std::make_tuple(std::string("a.ogg"), int64_t(1500), int64_t(3000)));
    const auto played = f.recording->of("play");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_TRUE(played[0].flag);
}

// Positions become whole milliseconds truncated towards zero; a script's NaN gives 0 and a huge
// value stops at 2^62 ms instead of overflowing the conversion.
TEST(audio_track, positions_in_milliseconds) {
    audio_fixture f;
    auto track = f.make_track();
    const std::vector<std::tuple<float, float, int64_t, int64_t>> cases = {
        {0.0019f, -1.5f, 1, -1500},
        {std::nanf(""), 1e30f, 0, int64_t(1) << 62},
        {-std::numeric_limits<float>::infinity(), 2.25f, -(int64_t(1) << 62), 2250},
    };
    for (const auto& [start, end, start_ms, end_ms] : cases) {
        track->set_start_position(start);
        track->set_end_position(end);
        track->load("a.ogg");
        const auto created = f.recording->of("create_unit").back();
        EXPECT_EQ(std::make_pair(created.start_ms, created.end_ms), std::make_pair(start_ms, end_ms)) << start;
    }
}

// play and resume set the playing flag; pause and stop clear it.
TEST(audio_track, the_playing_flag_follows_play_pause_resume_and_stop) {
    audio_fixture f;
    auto track = f.make_track();
    track->load("a.ogg");
    const std::vector<std::pair<void (assets::audio_track::*)(), bool>> steps = {
        {&assets::audio_track::play, true},   {&assets::audio_track::stop, false},  {&assets::audio_track::play, true},
        {&assets::audio_track::pause, false}, {&assets::audio_track::resume, true}, {&assets::audio_track::stop, false},
    };
    std::vector<std::string> expected{"create_unit", "set_volume"};
    const char* names[] = {"play", "stop", "play", "pause", "resume", "stop"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ((*track).*steps[i].first)();
        EXPECT_EQ(track->is_playing(), steps[i].second) << names[i];
        expected.push_back(names[i]);
    }
    std::vector<std::string> calls;
    for (const auto& call : f.recording->calls) calls.push_back(call.what);
    EXPECT_EQ(calls, expected);
}

TEST(audio_track, a_track_without_an_audio_manager_ignores_load) {
    audio_fixture f;
    assets::audio_track track(f.assets);
    track.load("a.ogg");
    track.play();
    EXPECT_EQ(track.get_current_track(), "");
    EXPECT_TRUE(f.recording->calls.empty());
    EXPECT_TRUE(f.notified.empty());
}

// A repeated name returns the registered track, so every track of the effect is reachable by the
// effect context; each new track gets the manager's audio manager.
TEST(audio_track, the_asset_manager_keeps_one_track_per_name) {
    audio_fixture f;
    auto first = f.assets.create_audio_track("music");
    EXPECT_EQ(f.assets.create_audio_track("music"), first);
    EXPECT_EQ(f.assets.find_audio_track("music"), first);
    EXPECT_EQ(f.assets.find_audio_track("other"), nullptr);
    auto other = f.assets.create_audio_track("other");
    EXPECT_NE(other, first);
    EXPECT_EQ(f.assets.get_audio_tracks().size(), 2u);
    first->load("a.ogg");
    EXPECT_EQ(f.recording->of("create_unit").size(), 1u);
}

} // namespace
