// The track's queue, clock, range and notifier over a scripted decoder.
#include <gtest/gtest.h>

#include <set>

#include "video_testing.hpp"

namespace vnt {
namespace {

using test::decoder_log;
using test::evenly;
using test::scripted_decoder;
using test::stepped_clock;

// Runs video_track over a scripted decoder and a clock moved by hand, so what is shown at which
// moment is exact and needs no media files. A typical test makes a track, sets its playback range,
// fills the queue, advances the clock and takes the due frame; nothing is queued until decode is
// called, so filling comes before taking. The decoder's log is shared with the fixture, which lets
// tests count seeks, stops and decoded frames after the track has taken over the decoder. The last
// tests look at single frames without a track.
constexpr std::uint64_t end_of_stream = video_track::end_of_stream;

// Keeps the set of tracks that currently want frames. Asking twice or withdrawing without having
// asked changes nothing, so tests see the latest wish, not the number of calls. The pointers are
// compared and not followed, so a track may be destroyed while its address is still used for a
// lookup.
class recording_notifier : public video_track::decoding_state_notifier {
public:
    void on_decoding_required(video_track* track) override {
        std::lock_guard lock(mutex);
        tracks.insert(track);
    }
    void on_decoding_not_required(video_track* track) override {
        std::lock_guard lock(mutex);
        tracks.erase(track);
    }
    bool wants(video_track* track) {
        std::lock_guard lock(mutex);
        return tracks.count(track) != 0;
    }
    std::mutex mutex;
    std::set<video_track*> tracks;
};

struct track_case : ::testing::Test {
    // The track takes ownership of the decoder, while the log stays shared: a test that makes
    // several tracks adds to the same counts.
    std::unique_ptr<video_track> make(std::vector<std::uint64_t> timestamps, std::uint64_t duration) {
        return std::make_unique<video_track>(std::make_unique<scripted_decoder>(std::move(timestamps), duration, log),
                                             "scripted");
    }
    // Decodes until the track stops taking frames (at most 4 wait).
    static void fill(video_track& track) {
        // Six calls are more than the queue takes, so it ends up full whatever it held before.
        for (int i = 0; i < 6; ++i) track.decode(false);
    }
    stepped_clock clock;
    std::shared_ptr<decoder_log> log = std::make_shared<decoder_log>();
};

TEST_F(track_case, new_track_is_stopped_and_decodes_only_when_forced) {
    auto track = make(evenly(5, 20'000), 100'000);
    EXPECT_FALSE(track->is_playing());
    track->decode(false);
    EXPECT_EQ(log->decoded_count(), 0u);
    track->decode(true);
    EXPECT_EQ(log->decoded_count(), 1u);
    EXPECT_TRUE(track->get_frame().get_timestamp() == 0); // due at once, clock origin at construction
}

TEST_F(track_case, plays_the_whole_video_once_and_stops_at_the_end_marker) {
    auto track = make(evenly(5, 20'000), 100'000);
    track->set_playback(0, end_of_stream, false);
    std::vector<std::uint64_t> shown;
    // The five pictures take updates 0 to 4. At update 5 the clock stands at 100000 and the end
    // marker is taken, which stops the track; the remaining updates show that nothing follows.
    for (int update = 0; update < 8; ++update) {
        fill(*track);
        auto frame = track->get_frame();
        if (!frame.is_empty()) shown.push_back(frame.get_timestamp());
        clock.advance(20'000);
    }
    EXPECT_EQ(shown, evenly(5, 20'000));
    EXPECT_FALSE(track->is_playing());
    // One seek, made by set_playback: without looping, reaching the end does not rewind.
    EXPECT_EQ(log->seeks_copy(), std::vector<std::uint64_t>{0});
}

// Decoding runs up to four frames ahead of the clock, so the end of a pass is decoded while its last
// frames still wait: every frame of every pass is shown, in order, and the rewind comes after them.
TEST_F(track_case, a_looped_track_shows_every_frame_of_every_pass) {
    auto track = make(evenly(5, 20'000), 100'000);
    track->set_playback(0, end_of_stream, true);
    std::vector<std::uint64_t> shown;
    for (int update = 0; update < 15; ++update) {
        fill(*track);
        auto frame = track->get_frame();
        if (!frame.is_empty()) shown.push_back(frame.get_timestamp());
        clock.advance(20'000);
    }
    std::vector<std::uint64_t> expected;
    for (int pass = 0; pass < 3; ++pass)
        for (auto ts : evenly(5, 20'000)) expected.push_back(ts);
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(track->is_playing());
    EXPECT_EQ(log->seeks_copy().size(), 4u); // the start, then one rewind per pass decoded (one ahead)
}

TEST_F(track_case, a_looped_range_ends_before_the_picture_past_its_end) {
    auto track = make(evenly(10, 20'000), 200'000);
    // Pictures 20000, 40000 and 60000 lie in the range; 80000 is past 70000 and ends the pass
    // without being shown. Eight updates therefore show two whole passes and two pictures of the
    // third.
    track->set_playback(20'000, 70'000, true);
    std::vector<std::uint64_t> shown;
    for (int update = 0; update < 8; ++update) {
        fill(*track);
        auto frame = track->get_frame();
        if (!frame.is_empty()) shown.push_back(frame.get_timestamp());
        clock.advance(20'000);
    }
    EXPECT_EQ(shown, (std::vector<std::uint64_t>{20'000, 40'000, 60'000, 20'000, 40'000, 60'000, 20'000, 40'000}));
}

TEST_F(track_case, range_bounds_clamp_to_the_duration) {
    auto track = make(evenly(5, 20'000), 100'000);
    // Both bounds lie past the duration of 100000, so the start, the position and the seek all
    // become 100000.
    track->set_playback(500'000, 900'000, false);
    EXPECT_EQ(track->get_position(), 100'000u);
    EXPECT_EQ(log->seeks_copy(), std::vector<std::uint64_t>{100'000});
}

TEST_F(track_case, without_an_end_check_an_end_marker_restarts_the_clock_only) {
    auto track = make(evenly(2, 20'000), 100'000);
    track->set_playback(0, 0, false); // range end 0: no end check
    // The queue now holds 0, 20000 and two end markers. After 20000 us both pictures are due and
    // the newer one is returned; the next call meets the markers and sets the position back to 0.
    fill(*track);
    clock.advance(20'000);
    EXPECT_EQ(track->get_frame().get_timestamp(), 20'000u);
    EXPECT_TRUE(track->get_frame().is_empty()); // the markers come next
    EXPECT_EQ(track->get_position(), 0u);
    fill(*track);
    clock.advance(20'000);
    EXPECT_TRUE(track->get_frame().is_empty()); // only markers follow
    EXPECT_TRUE(track->is_playing());
    // The one seek is from set_playback. The decoder is not rewound, so it keeps giving end
    // markers while the track still counts as playing.
    EXPECT_EQ(log->seeks_copy().size(), 1u);
}

TEST_F(track_case, due_frames_collapse_into_the_newest) {
    auto track = make(evenly(5, 20'000), 100'000);
    track->set_playback(0, end_of_stream, false);
    fill(*track);
    // At 45000 the frames 0, 20000 and 40000 are due: the newest is returned and the older two are
    // dropped. The fourth queued frame, 60000, is not due yet, so the second call gives nothing.
    clock.advance(45'000);
    EXPECT_EQ(track->get_frame().get_timestamp(), 40'000u);
    EXPECT_TRUE(track->get_frame().is_empty());
}

TEST_F(track_case, a_paused_track_hands_out_due_frames) {
    auto track = make(evenly(5, 20'000), 100'000);
    track->set_playback(0, end_of_stream, false);
    fill(*track);
    track->pause();
    EXPECT_FALSE(track->is_playing());
    // Pausing ends is_playing, but frames already queued still come due as the clock moves on.
    clock.advance(20'000);
    EXPECT_EQ(track->get_frame().get_timestamp(), 20'000u);
}

// resume continues from the last frame taken; a frame before the range start (the key frame a seek
// lands on) continues from the range start rather than wrapping around.
TEST_F(track_case, resume_continues_from_the_last_frame_taken) {
    struct resume_case {
        std::uint64_t range_start;
        std::vector<std::uint64_t> timestamps;
        std::uint64_t take_at; // playing time of the last get_frame
        std::uint64_t expected;
    };
    const resume_case cases[] = {
        {0, evenly(5, 20'000), 20'000, 20'000},
        {50'000, {40'000, 60'000, 80'000, 90'000, 95'000}, 60'000, 60'000},
        {50'000, {40'000, 60'000, 80'000, 90'000, 95'000}, 50'000, 50'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.take_at);
        auto track = make(c.timestamps, 100'000);
        track->set_playback(c.range_start, end_of_stream, false);
        fill(*track);
        // Playing time begins at the range start, so the clock moves by the difference: 10000 for
        // the second case and 0 for the third.
        clock.advance(static_cast<std::int64_t>(c.take_at - c.range_start));
        EXPECT_FALSE(track->get_frame().is_empty());
        track->pause();
        // Five seconds pass during the pause and must not count. Without a new clock origin in
        // resume, the position would run far past the last frame taken.
        clock.advance(5'000'000);
        track->resume();
        EXPECT_TRUE(track->is_playing());
        EXPECT_EQ(track->get_position(), c.expected);
    }
}

TEST_F(track_case, stop_then_set_playback_starts_over_with_an_empty_queue) {
    auto track = make(evenly(5, 20'000), 100'000);
    track->set_playback(0, end_of_stream, false);
    fill(*track);
    track->stop();
    EXPECT_FALSE(track->is_playing());
    EXPECT_EQ(log->stops, 1);
    // The decoder hears of a stop once; a track that is already stopped does not pass it on again.
    track->stop(); // a second stop changes nothing
    EXPECT_EQ(log->stops, 1);
    // Time spent stopped must not count either. The new playback starts its clock afresh, so the
    // frame decoded next is 0 and is due at once.
    clock.advance(60'000);
    track->set_playback(0, end_of_stream, false);
    EXPECT_TRUE(track->get_frame().is_empty()); // nothing queued
    track->decode(false);
    EXPECT_EQ(track->get_frame().get_timestamp(), 0u);
}

TEST_F(track_case, the_notifier_follows_the_tracks_wish_for_frames) {
    auto notifier = std::make_shared<recording_notifier>();
    auto track = make(evenly(10, 20'000), 200'000);
    // The address is kept apart because it identifies the track in the notifier's set.
    video_track* pointer = track.get();
    track->set_notifier(notifier);
    EXPECT_FALSE(notifier->wants(pointer)); // stopped
    track->set_playback(0, end_of_stream, false);
    EXPECT_TRUE(notifier->wants(pointer));
    fill(*track);
    EXPECT_FALSE(notifier->wants(pointer)); // four frames wait
    // Taking one frame leaves three waiting, which is below the limit of four, so the track asks
    // again.
    track->get_frame();
    EXPECT_TRUE(notifier->wants(pointer)); // taking frames while playing asks again
    track->pause();
    EXPECT_FALSE(notifier->wants(pointer));
    track->resume();
    EXPECT_FALSE(notifier->wants(pointer)); // until the next get_frame
    track->get_frame();
    EXPECT_TRUE(notifier->wants(pointer));
    // The destructor has to withdraw the track; otherwise the notifier would keep a dangling
    // pointer and a decoding loop could call into freed memory.
    track.reset();
    EXPECT_TRUE(notifier->tracks.empty()); // destruction leaves the set
}

TEST_F(track_case, a_failed_load_gives_empty_frames_and_leaves_the_notifier) {
    // Declared before the track because the listener captures it by reference, and true at first
    // so that a call with false is visible.
    bool reported = true;
    auto track = std::make_unique<video_track>(std::make_unique<scripted_decoder>(evenly(3, 20'000), 0, log, "d",
                                                                                  video_track::p_impl::failed,
                                                                                  [&](bool ok) { reported = ok; }),
                                               "scripted");
    EXPECT_FALSE(reported);
    auto notifier = std::make_shared<recording_notifier>();
    // Playback is set first, so the track already wants frames when the notifier is attached and
    // has to report that wish at once.
    track->set_playback(0, end_of_stream, false);
    track->set_notifier(notifier);
    EXPECT_TRUE(notifier->wants(track.get()));
    // Even a forced decode must not reach a decoder that failed to load. It withdraws the wish
    // instead; otherwise a loop that serves the notifier would keep coming back to this track.
    track->decode(true);
    EXPECT_FALSE(notifier->wants(track.get()));
    EXPECT_EQ(log->decoded_count(), 0u);
    EXPECT_TRUE(track->get_frame().is_empty());
}

TEST(video_track_descriptor, opening_a_descriptor_fails_on_this_platform) {
    try {
        video_track track(
            3, [](bool) {}, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        // Looks for the text inside the message, so words around it do not matter.
        EXPECT_NE(std::string(error.what()).find("only android supports loading resources by descriptor"),
                  std::string::npos);
    }
}

TEST(video_frame, an_empty_frame_has_nothing) {
    video_track::frame frame;
    EXPECT_TRUE(frame.is_empty());
    // An empty frame and an end marker are both empty; the timestamp tells them apart, 0 here
    // against end_of_stream for the marker.
    EXPECT_EQ(frame.get_timestamp(), 0u);
    EXPECT_EQ(frame.get_size(), (std::pair<int, int>{0, 0}));
    EXPECT_EQ(frame.get_stride(), 0);
    EXPECT_EQ(frame.get_filtering(), 0);
    EXPECT_EQ(frame.get_pixel_data().size, 0u);
    EXPECT_TRUE(frame.is_ready());
}

TEST(video_frame, pixel_views_share_the_pixels_and_outlive_the_frame) {
    // Declared outside the block so that it outlives the frame. Reading the last byte afterwards
    // works because the view shares ownership of the pixels.
    data_t view;
    {
        // Two pixels of four bytes in one row, so the stride is 8 and equals the whole size.
        auto frame = ffmpeg_video::make_frame({1, 2, 3, 4, 5, 6, 7, 8}, 40, 2, 1, 0);
        EXPECT_EQ(frame.get_stride(), 8);
        EXPECT_EQ(frame.get_swizzle(), 0);
        view = frame.get_pixel_data();
        auto second = frame.get_pixel_data();
        EXPECT_EQ(view.data.get(), second.data.get()); // no copy
    }
    ASSERT_EQ(view.size, 8u);
    EXPECT_EQ(view.data[7], 8);
    auto marker = ffmpeg_video::make_end_marker();
    EXPECT_TRUE(marker.is_empty());
    EXPECT_EQ(marker.get_timestamp(), video_track::end_of_stream);
}

// Whoever shows a frame samples it with the filtering the frame carries.
TEST(video_frame, a_frame_carries_the_filtering_it_was_made_with) {
    for (const int filtering : {0, 1, 2})
        EXPECT_EQ(ffmpeg_video::make_frame({1, 2, 3, 4}, 0, 1, 1, filtering).get_filtering(), filtering);
    // A marker has no pixels to sample, yet it reports filtering 1, unlike a default frame, which
    // reports 0.
    EXPECT_EQ(ffmpeg_video::make_end_marker().get_filtering(), 1);
}

} // namespace
} // namespace vnt
