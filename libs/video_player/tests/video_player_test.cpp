// The video player's decoding thread, its stepping and its ownership of tracks.
#include "vnt/video_player/video_player.hpp"

#include <gtest/gtest.h>

#include "video_testing.hpp"
#include "vnt/test/log_recording.hpp"

namespace vnt {
namespace {

using test::decoder_log;
using test::evenly;
using test::eventually;
using test::scripted_decoder;
using test::stepped_clock;

constexpr std::uint64_t end_of_stream = video_track::end_of_stream;

// The fixture's members outlive the player inside each test body, so its thread can use the clock
// and the log until it has ended.
struct player_case : ::testing::Test {
    // Builds a track of pictures 20 ms apart: 50 frames last 1'000'000 microseconds. The optional
    // decoder pointer is taken before ownership moves to the track, so it is valid only while the
    // track lives.
    std::unique_ptr<video_track> make(const std::string& name, int frames = 50, scripted_decoder** decoder = nullptr) {
        auto impl = std::make_unique<scripted_decoder>(evenly(frames, 20'000), frames * 20'000ull, log, name);
        if (decoder) *decoder = impl.get();
        return std::make_unique<video_track>(std::move(impl), name);
    }
    stepped_clock clock;
    std::shared_ptr<decoder_log> log = std::make_shared<decoder_log>();
};

TEST_F(player_case, a_playing_track_is_decoded_ahead_by_the_thread) {
    video_player player;
    auto track = make("a");
    // Playback is set before the track is handed over, while no other thread can see it.
    track->set_playback(0, end_of_stream, false);
    video_track* pointer = track.get();
    EXPECT_EQ(player.add_track(std::move(track)), pointer);
    ASSERT_TRUE(eventually([&] { return log->decoded_count() >= 4; }));
    // Four frames wait: the thread sleeps until frames are taken.
    clock.advance(40'000);
    EXPECT_EQ(pointer->get_frame().get_timestamp(), 40'000u);
    // Taking the picture at 40'000 uses up those at 0, 20'000 and 40'000, so three more are
    // decoded: 4 + 3 = 7.
    ASSERT_TRUE(eventually([&] { return log->decoded_count() >= 7; }));
    player.stop();
    EXPECT_FALSE(pointer->is_playing()); // stop pauses
    player.start();
    EXPECT_TRUE(pointer->is_playing()); // start resumes
}

TEST_F(player_case, stepping_a_stopped_player) {
    video_player player;
    // decode_step is allowed only while the player is stopped.
    player.stop();
    EXPECT_FALSE(player.decode_step(16, true)); // no tracks
    auto* first = player.add_track(make("first"));
    player.add_track(make("second"));
    first->set_playback(0, end_of_stream, false);
    first->pause();
    // The result tells whether there are tracks, not whether a picture was decoded.
    EXPECT_TRUE(player.decode_step(16, false));
    EXPECT_EQ(log->decoded_count(), 0u); // paused and stopped tracks wait for force
    EXPECT_TRUE(player.decode_step(16, true));
    // The log is read without its mutex here because the stopped player has no thread decoding;
    // the steps run on this one.
    EXPECT_EQ(log->decoded, (std::vector<std::string>{"first", "second"})); // in the order added
    player.remove_track(first);
    player.add_track(make("third"));
    EXPECT_TRUE(player.decode_step(16, true));
    // The second forced step adds one picture each for "second" and "third", and none for the
    // removed "first".
    EXPECT_EQ(log->decoded, (std::vector<std::string>{"first", "second", "second", "third"}));
    // The address is made up, so the player may compare it but must not read through it.
    player.remove_track(reinterpret_cast<video_track*>(0x10)); // not owned: ignored
    EXPECT_TRUE(player.decode_step(16, true));
}

TEST_F(player_case, stepping_a_running_player_is_refused) {
    video_player player;
    // No call to start comes first: a new player is already running.
    EXPECT_THROW(player.decode_step(16, true), std::logic_error);
}

TEST_F(player_case, stop_and_start_are_idempotent_and_stop_pauses_every_time) {
    video_player player;
    auto* track = player.add_track(make("a"));
    player.stop();
    player.stop();
    player.decode_step(0, false); // registers the track
    track->set_playback(0, end_of_stream, false);
    // The player is already stopped, but the track began to play after that, so this call must
    // still pause it. The two earlier stops came before the track was registered, hence a count of
    // one.
    player.stop();
    EXPECT_FALSE(track->is_playing());
    EXPECT_EQ(log->pauses, 1);
    player.start();
    player.start();
    EXPECT_TRUE(track->is_playing());
    track->get_frame(); // a resumed track asks for frames when the render thread takes one
    ASSERT_TRUE(eventually([&] { return log->decoded_count() >= 4; }));
}

TEST_F(player_case, a_track_added_and_removed_before_a_pass_is_never_decoded) {
    video_player player;
    player.stop();
    auto* track = player.add_track(make("gone"));
    track->set_playback(0, end_of_stream, false);
    player.remove_track(track);
    // The addition and the removal cancel out before any pass, so the player reports no tracks
    // even when forced.
    EXPECT_FALSE(player.decode_step(0, true));
    EXPECT_EQ(log->decoded_count(), 0u);
}

TEST_F(player_case, a_throwing_track_is_logged_and_the_others_go_on) {
    test::log_recording records(severity_level::error);
    video_player player;
    scripted_decoder* broken_decoder = nullptr;
    auto broken = make("broken.mp4", 50, &broken_decoder);
    broken_decoder->throw_at = 1;
    auto healthy = make("healthy.mp4");
    broken->set_playback(0, end_of_stream, false);
    healthy->set_playback(0, end_of_stream, false);
    player.add_track(std::move(broken));
    auto* kept = player.add_track(std::move(healthy));
    ASSERT_TRUE(eventually([&] { return !records.entries("video_player").empty(); }));
    ASSERT_TRUE(eventually([&] {
        // The decoding thread is still appending to the log, so counting its entries needs the
        // mutex.
        std::lock_guard lock(log->mutex);
        return std::count(log->decoded.begin(), log->decoded.end(), "healthy.mp4") >= 4;
    }));
    const auto entries = records.entries("video_player");
    // By now the healthy track has four pictures, so the thread has gone on after the error, yet
    // the failure was logged only once.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].line.find("broken picture"), std::string::npos);
    EXPECT_NE(entries[0].line.find("broken.mp4"), std::string::npos);
    player.stop();
    {
        std::lock_guard lock(log->mutex);
        // A third entry would mean that the track was still being decoded after its error.
        EXPECT_EQ(std::count(log->decoded.begin(), log->decoded.end(), "broken.mp4"), 2);
    }
    clock.advance(20'000);
    EXPECT_EQ(kept->get_frame().get_timestamp(), 20'000u);
}

// Meant for ThreadSanitizer as well: the render thread takes frames as fast as it can while the
// decoding thread fills the queues and a third thread adds and removes tracks.
TEST_F(player_case, frames_tracks_and_decoding_on_three_threads) {
    video_player player;
    std::atomic<video_track*> shown{nullptr};
    std::atomic<bool> done{false};
    auto* steady = player.add_track(make("steady", 1000));
    // Looped, so the track does not run out of pictures however far the render thread moves the
    // clock.
    steady->set_playback(0, end_of_stream, true);
    shown = steady;
    std::atomic<int> taken{0};
    std::thread render([&] {
        while (!done.load()) {
            // One picture interval per turn, so that new pictures keep falling due.
            clock.advance(20'000);
            if (!shown.load()->get_frame().is_empty()) ++taken;
        }
    });
    std::thread editor([&] {
        for (int i = 0; i < 50; ++i) {
            auto track = make("churn" + std::to_string(i), 20);
            track->set_playback(0, end_of_stream, i % 2 == 0);
            auto* pointer = player.add_track(std::move(track));
            std::this_thread::yield();
            // Follows the addition after a mere yield, so the removal can land before, during or
            // after a decoding pass.
            player.remove_track(pointer);
        }
    });
    editor.join();
    const bool worked = eventually([&] { return log->decoded_count() >= 100 && taken.load() > 0; });
    // Must be set before render is joined, or its loop would never end.
    done = true;
    render.join();
    // Checked after both joins and with EXPECT: leaving the test while a thread is still joinable
    // would terminate the process.
    EXPECT_TRUE(worked);
}

} // namespace
} // namespace vnt
