// The FFmpeg decoder on files the tests make: containers, timestamps, rotation, failures and
// names that must not reach outside the effect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

extern "C" {
#include <libavutil/display.h>
}

#include "video_testing.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/video_player/testing/media_writer.hpp"

namespace vnt {
namespace {

using test::video_spec;
// Writes small video files into a temporary effect folder, opens them through video_track and
// compares what the FFmpeg decoder gives with what was written. Every picture's colour tells its
// index, so lost, repeated or reordered pictures show up even where timestamps look right. Most
// tests drain the track with decode_all, which calls next_frame directly and so needs no clock;
// the looping test instead steps a clock and goes through decode and get_frame. The rules for
// rotation, frame rate, names and picture sizes are also checked as plain functions over tables,
// without any file.
constexpr std::uint64_t end_of_stream = video_track::end_of_stream;

// The vectors grow together, one entry per non-empty picture, so the same index in each refers to
// the same picture.
struct decoded {
    std::vector<std::uint64_t> timestamps;
    std::vector<int> indices; // frame index told by each picture's colour
    std::vector<std::pair<int, int>> sizes;
    bool sizes_consistent = true; // stride and pixel bytes match each picture's size
};

// Pulls frames until the end marker or until limit calls were made. Empty frames count towards the
// limit too, so a track that failed to load, which gives empty frames without an end marker, still
// ends the loop and returns empty lists.
decoded decode_all(video_track& track, int limit = 200) {
    decoded out;
    for (int i = 0; i < limit; ++i) {
        auto frame = track.next_frame();
        // This test has to come before the one for empty frames: an end marker is empty as well,
        // and skipping it would keep the loop running to the limit.
        if (frame.get_timestamp() == end_of_stream) break;
        if (frame.is_empty()) continue;
        const auto [w, h] = frame.get_size();
        auto pixels = frame.get_pixel_data();
        // Rows must be packed at four bytes a pixel. A 64x48 picture has a stride of 256 and 12288
        // bytes; padding left in either value would skew the picture for whoever reads it by its
        // size.
        if (frame.get_stride() != 4 * w || pixels.size != static_cast<std::size_t>(4 * w * h))
            out.sizes_consistent = false;
        out.timestamps.push_back(frame.get_timestamp());
        out.sizes.emplace_back(w, h);
        // Byte offset of the centre pixel, away from the edges where possible. For 64x48 it is (24
        // * 64 + 32) * 4 = 6272; for 2x2 it is 12, the last pixel, so the three bytes read still
        // lie inside the 16.
        const std::size_t middle = (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
        out.indices.push_back(
            test::frame_index_of(pixels.data[middle], pixels.data[middle + 1], pixels.data[middle + 2], 256));
    }
    return out;
}

// Start of picture k in microseconds, rounded to the nearest: picture 5 at 30 fps starts at
// 166666.67, which gives 166667. The seek test compares with this value exactly, so cutting the
// fraction off would break it.
std::uint64_t period_timestamp(int k, int fps) { return static_cast<std::uint64_t>(std::llround(k * 1e6 / fps)); }

struct ffmpeg_case : ::testing::Test {
    // The listener writes through result, so the pointed-to bool must live at least as long as the
    // track may call it. Tests read the bool right after open returns, which relies on the load
    // being reported during construction.
    std::unique_ptr<video_track> open(const std::string& name, bool* result = nullptr, int filtering = 1,
                                      video_track::name_origin origin = video_track::name_origin::effect) {
        return std::make_unique<video_track>(
            name,
            [result](bool ok) {
                if (result) *result = ok;
            },
            filtering, origin);
    }
    // GoogleTest builds a new fixture for each test, so every test gets its own folder and file
    // names may repeat between tests.
    test::resource_fixture resources;
};

// One row of the parameterised test. With b_frames above 0 the packets are stored in another order
// than the pictures are shown, so the decoder has to reorder them.
struct container_case {
    const char* container;
    const char* file;
    int b_frames;
    bool audio;
};

class containers : public ffmpeg_case, public ::testing::WithParamInterface<container_case> {};

// Every picture comes out once, in presentation order, counted from the stream's start, including
// the pictures the decoder still holds at the end of the file (B-frames); packets of the audio
// stream are skipped. MPEG-TS gives no average rate and starts late: the base rate is used and the
// timestamps still start at 0.
TEST_P(containers, decode_every_picture_in_order) {
    const auto& c = GetParam();
    video_spec spec;
    spec.container = c.container;
    spec.frames = 20;
    spec.b_frames = c.b_frames;
    spec.audio = c.audio;
    test::write_video(resources.effect() / c.file, spec);

    bool loaded = false;
    auto track = open(c.file, &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(track->get_size(), (std::pair<int, int>{64, 48}));
    EXPECT_EQ(track->get_frame_rate(), 30u);
    // The containers measure the length differently, so it may be off by one frame period and a
    // microsecond: 666667 give or take 33334.
    EXPECT_NEAR(static_cast<double>(track->get_duration()), 20 * 1e6 / 30, 1e6 / 30 + 1);
    EXPECT_EQ(track->get_rotation(), 0.0f);

    const decoded out = decode_all(*track);
    ASSERT_EQ(out.timestamps.size(), 20u);
    // Half a millisecond is the largest error that rounding to milliseconds can make: picture 1 at
    // 33333 becomes 33000, off by 333. It is far below the period of 33333, so a neighbouring
    // picture cannot pass.
    for (int k = 0; k < 20; ++k) {
        // Matroska keeps milliseconds.
        EXPECT_NEAR(static_cast<double>(out.timestamps[k]), static_cast<double>(period_timestamp(k, 30)), 500) << k;
        EXPECT_EQ(out.indices[k], k);
    }
    EXPECT_TRUE(out.sizes_consistent);
    EXPECT_EQ(track->next_frame().get_timestamp(), end_of_stream); // the end stays the end
    EXPECT_EQ(track->next_frame().get_timestamp(), end_of_stream);

    // The decoder has already reported its end here, so the seek must also clear that state.
    // Otherwise the next frame would be another end marker, whose timestamp is not 0.
    track->set_playback(0, end_of_stream, false); // seeks back to the start
    auto first = track->next_frame();
    EXPECT_EQ(first.get_timestamp(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ffmpeg_video, containers,
                         ::testing::Values(container_case{"mp4", "plain.mp4", 0, false},
                                           container_case{"mp4", "b_frames.mp4", 2, true},
                                           container_case{"mov", "b_frames.mov", 2, false},
                                           container_case{"matroska", "b_frames.mkv", 2, true},
                                           container_case{"mpegts", "b_frames.ts", 2, true}));

// A GIF header announcing a picture of the given size, with one tiny image block.
std::string gif_of_size(int width, int height) {
    // Builds the bytes by hand, so a huge picture can be announced by a file of a few dozen bytes
    // and the size check is reached without writing real pixels.
    std::string bytes = "GIF89a";
    // GIF stores its numbers low byte first: 8200 is 0x2008 and becomes 08 20.
    auto le16 = [&](int v) {
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    le16(width);
    le16(height);
    // The explicit length keeps the zero bytes. Built from the literal alone, the string would end
    // at the first of them and the header would be too short.
    bytes += std::string("\x80\x00\x00", 3);             // a global table of two colours
    bytes += std::string("\x00\x00\x00\xff\xff\xff", 6); // black, white
    bytes.push_back(',');
    le16(0);
    le16(0);
    // The image block repeats the announced size, so the header and the block agree and the size
    // itself is what gets refused.
    le16(width);
    le16(height);
    bytes.push_back('\0');
    bytes += std::string("\x02\x02\x44\x01\x00", 5); // LZW data: a clear code and an end
    bytes.push_back(';');
    return bytes;
}

// Each case fails like a missing or broken file: its message under the track's tag, the listener
// told false, nothing opened outside the effect folder.
TEST_F(ffmpeg_case, files_and_names_that_fail) {
    // The forbidden targets are real, playable videos. If a name rule or the link check were lost,
    // the open would succeed and the case would fail, instead of passing because the file happened
    // to be missing.
    const auto effect = resources.effect();
    const auto outside = resources.outside();
    video_spec small;
    test::write_video(outside / "outside.mp4", small);
    test::write_video(effect / "inside.mp4", small);
    // A valid container with sound alone opens, so it gets past the open error and fails later, at
    // the search for a video stream.
    video_spec sound_only;
    sound_only.container = "matroska";
    sound_only.video = false;
    sound_only.audio = true;
    test::write_video(effect / "sound.mkv", sound_only);
    std::ofstream(effect / "junk.mp4") << "not a video at all, only some text";
    // The playlist carries an .mp4 name and points at a playable file outside the folder, so
    // recognising it by content would reach that file.
    std::ofstream(effect / "list.mp4") << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                       << (outside / "outside.mp4").string() << "\n#EXT-X-ENDLIST\n";
    std::filesystem::create_symlink(outside / "outside.mp4", effect / "link.mp4");
    // The folder must exist for sub/../inside.mp4 to lead to a real file on disk; the case then
    // shows that the name is refused for its parent step, even though it stays inside the effect.
    std::filesystem::create_directories(effect / "sub");
    // Opening a pipe for reading normally blocks until a writer comes. There is none here, so a
    // decoder that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((effect / "pipe.mp4").c_str(), 0600), 0);
    // The three sizes break the limits in different ways: both sides too long, the width alone
    // (8200 over 8192), and sides within the limit with too large an area (8192 * 4400 =
    // 36044800). Each temporary stream closes at the end of its statement, so the bytes are on
    // disk before a track opens the file.
    std::ofstream(effect / "huge.gif", std::ios::binary) << gif_of_size(16384, 16384);
    std::ofstream(effect / "wide.gif", std::ios::binary) << gif_of_size(8200, 16);
    std::ofstream(effect / "area.gif", std::ios::binary) << gif_of_size(8192, 4400);

    const std::string too_large = "Video picture size is not supported.";
    struct failing {
        std::string name;
        std::string message;
    };
    const failing cases[] = {
        {"missing.mp4", "error open file"},
        {"junk.mp4", "error open file"},
        {"sound.mkv", "Cannot find video stream."},
        {"list.mp4", "error open file"}, // an HLS playlist: not an allowed demuxer
        {"concat:inside.mp4|inside.mp4", "error open file"},
        {"http://127.0.0.1:1/x.mp4", "error open file"},
        {"file://" + (outside / "outside.mp4").string(), "error open file"},
        {(outside / "outside.mp4").string(), "error open file"},
        {"../outside.mp4", "error open file"},
        {"sub/../../outside.mp4", "error open file"},
        {"sub/../inside.mp4", "error open file"},
        {"link.mp4", "error open file"},
        {"pipe.mp4", "error open file"},
        {"huge.gif", too_large},
        {"wide.gif", too_large},
        {"area.gif", too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording must exist before open, because the message is logged while the track is
        // being built. A new one per case lets the count be exactly 1.
        test::log_recording records(severity_level::error);
        // Starts as true, so the check below passes just when the listener was really called with
        // false.
        bool loaded = true;
        auto track = open(c.name, &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(records.count("video_texture(" + c.name + ")", c.message, severity_level::error), 1);
        EXPECT_EQ(track->get_size(), (std::pair<int, int>{0, 0}));
        EXPECT_EQ(track->get_rotation(), 0.0f);
        // A failed track must stay usable: playback can be set and a decode forced, and the result
        // is an empty frame, not an exception.
        track->set_playback(0, end_of_stream, false);
        track->decode(true);
        EXPECT_TRUE(track->get_frame().is_empty());
    }
}

TEST_F(ffmpeg_case, decoded_pictures_carry_the_tracks_filtering) {
    video_spec spec;
    spec.frames = 2;
    test::write_video(resources.effect() / "clip.mp4", spec);
    // Two values are tried because one alone could match a fixed default.
    for (const int filtering : {0, 1}) {
        auto track = open("clip.mp4", nullptr, filtering);
        auto frame = track->next_frame();
        // next_frame may return empty frames before the first picture is ready, so a few more
        // calls are allowed before the test gives up.
        for (int i = 0; i < 4 && frame.is_empty(); ++i) frame = track->next_frame();
        ASSERT_FALSE(frame.is_empty());
        EXPECT_EQ(frame.get_filtering(), filtering);
    }
}

TEST_F(ffmpeg_case, the_host_may_name_absolute_paths_and_an_empty_callback_is_allowed) {
    video_spec small;
    small.frames = 2;
    test::write_video(resources.outside() / "camera.mp4", small);
    bool loaded = false;
    // The same kind of absolute path is refused for an effect in the failure table; here the
    // origin alone makes the difference.
    auto track = open((resources.outside() / "camera.mp4").string(), &loaded, 0, video_track::name_origin::host);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(decode_all(*track).timestamps.size(), 2u);
    // Calling an empty std::function throws, so the track has to check for a listener before
    // reporting the failed load.
    video_track quiet("missing.mp4", {}, 0);
    EXPECT_TRUE(quiet.next_frame().is_empty());
}

TEST_F(ffmpeg_case, names_inside_the_effect_open) {
    video_spec small;
    small.frames = 3;
    std::filesystem::create_directories(resources.effect() / "media");
    test::write_video(resources.effect() / "media" / "clip.mp4", small);
    test::write_video(resources.effect() / "my clip.mp4", small);
    for (const char* name : {"media/clip.mp4", "./media/clip.mp4", "my clip.mp4"}) {
        SCOPED_TRACE(name);
        bool loaded = false;
        // The track is a temporary and is gone at the end of this statement. The bool was declared
        // before it and already holds the answer.
        open(name, &loaded);
        EXPECT_TRUE(loaded);
    }
}

// A tag wins when it is entirely a number other than zero: "180" beats the quarter-turn matrix,
// while "0", "90abc" and an empty tag fall through to it. Without a usable matrix the result is 0.
TEST(ffmpeg_video_rotation, tag_and_matrix_decide_in_turn) {
    std::int32_t quarter[9];
    av_display_rotation_set(quarter, 90); // a quarter turn clockwise
    std::int32_t none[9];
    av_display_rotation_set(none, 0);
    // FFmpeg's own angle function gives NaN for a matrix without scale. The expected 0 demands
    // that this is caught, since NaN would also fail the near comparison.
    const std::int32_t degenerate[9] = {};
    struct rotation_case {
        const char* tag;
        const std::int32_t* matrix;
        double expected;
    };
    const rotation_case cases[] = {
        {"90", nullptr, 90},   {"-90", nullptr, -90},  {"90abc", nullptr, 0}, {"90abc", quarter, 90},
        {"0", quarter, 90},    {nullptr, quarter, 90}, {"", quarter, 90},     {"180", quarter, 180},
        {nullptr, nullptr, 0}, {nullptr, none, 0},     {"abc", nullptr, 0},   {nullptr, degenerate, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag ? c.tag : "(no tag)");
        EXPECT_NEAR(ffmpeg_video::rotation_degrees(c.tag, c.matrix), c.expected, 1e-9);
    }
}

TEST_F(ffmpeg_case, files_with_and_without_a_quarter_turn) {
    struct file_case {
        const char* container;
        const char* file;
        std::optional<double> matrix;
        float expected;
    };
    const file_case cases[] = {
        {"mov", "turned.mov", 90.0, 90.0f},
        {"mp4", "turned.mp4", -90.0, -90.0f},
        {"mp4", "upright.mp4", std::nullopt, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        video_spec spec;
        spec.container = c.container;
        spec.frames = 2;
        spec.display_matrix = c.matrix;
        test::write_video(resources.effect() / c.file, spec);
        auto track = open(c.file);
        // The angle is worked out from fixed-point matrix entries and returned as a float, hence
        // the small tolerance. The sign has to survive: -90 must not turn into 270.
        EXPECT_NEAR(track->get_rotation(), c.expected, 1e-4);
    }
}

// The rate is cut to a whole number, not rounded: 30000/1001 is 29.97 and gives 29. An average
// that is zero, negative or has a zero denominator falls back to the base rate, and 0/0 there
// gives 0 without a division. INT32_MIN / -1 is 2147483648, which does not fit an int, so the
// division needs a wider type.
TEST(ffmpeg_video_rates, average_rate_then_base_rate_then_zero) {
    struct rate_case {
        int avg_num, avg_den, r_num, r_den;
        std::uint64_t expected;
    };
    const rate_case cases[] = {
        {30, 1, 25, 1, 30},
        {30000, 1001, 30, 1, 29},
        {0, 0, 25, 1, 25},
        {0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0},
        {-30, 1, 24, 1, 24},
        {INT32_MIN, -1, 0, 0, 2147483648ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffmpeg_video::frame_rate_of(c.avg_num, c.avg_den, c.r_num, c.r_den), c.expected)
            << c.avg_num << "/" << c.avg_den;
}

TEST(ffmpeg_video_names, what_an_effect_may_name) {
    // Two dots are refused as a whole path part, not as a piece of a name, so a..b.mp4 and ..a.mp4
    // pass.
    for (const char* name : {"a.mp4", "media/a.mp4", "./a.mp4", "a..b.mp4", "..a.mp4"})
        EXPECT_TRUE(ffmpeg_video::effect_video_name_allowed(name)) << name;
    // A backslash counts as a separator like a slash, and a scheme is refused even without slashes
    // after it, as in file:a.mp4.
    for (const char* name : {"", "/abs/a.mp4", "\\a.mp4", "file:a.mp4", "http://h/a.mp4", "concat:a|b", "../a.mp4",
                             "sub/../a.mp4", "sub\\..\\a.mp4", "sub/.."})
        EXPECT_FALSE(ffmpeg_video::effect_video_name_allowed(name)) << name;
}

TEST(ffmpeg_video_sizes, picture_limits) {
    EXPECT_TRUE(ffmpeg_video::picture_size_allowed(7680, 4320));
    EXPECT_TRUE(ffmpeg_video::picture_size_allowed(8192, 16));
    EXPECT_TRUE(ffmpeg_video::picture_size_allowed(1, 1));
    EXPECT_FALSE(ffmpeg_video::picture_size_allowed(8193, 16));
    EXPECT_FALSE(ffmpeg_video::picture_size_allowed(16, 8193));
    // Both sides are within 8192, yet 33554432 pixels are too many, while 7680x4320 with 33177600
    // passes above.
    EXPECT_FALSE(ffmpeg_video::picture_size_allowed(8192, 4096)); // area
    EXPECT_FALSE(ffmpeg_video::picture_size_allowed(0, 16));
    // A negative side needs its own check: -4 * 16 is -64, which would slip under an upper limit
    // on the area.
    EXPECT_FALSE(ffmpeg_video::picture_size_allowed(-4, 16));
}

TEST_F(ffmpeg_case, a_size_change_mid_stream_gives_pictures_at_their_own_size) {
    video_spec spec;
    spec.container = "mpegts";
    spec.frames = 10;
    // Pictures 0 to 4 have the first size and 5 to 9 the second; the group length of 5 puts the
    // change on a group boundary.
    spec.resize_at = 5;
    spec.gop = 5;
    test::write_video(resources.effect() / "resized.ts", spec);
    auto track = open("resized.ts");
    const decoded out = decode_all(*track);
    ASSERT_EQ(out.sizes.size(), 10u);
    EXPECT_EQ(out.sizes.front(), (std::pair<int, int>{64, 48}));
    EXPECT_EQ(out.sizes.back(), (std::pair<int, int>{32, 24}));
    EXPECT_TRUE(out.sizes_consistent);
    // The track keeps reporting the size found at opening, so code that shows a frame must take
    // the size from the frame.
    EXPECT_EQ(track->get_size(), (std::pair<int, int>{64, 48}));
}

// The clip lasts 333333 us and has key frames at pictures 0 and 5. A start of 200000 is picture 6,
// so the seek lands on picture 5 at 166667 and pictures 5 to 9 follow, five in all. The drain in
// between leaves the decoder at its end, so the second seek has to go backwards from there.
TEST_F(ffmpeg_case, seeking_past_the_end_and_back) {
    video_spec spec;
    spec.frames = 10;
    spec.gop = 5;
    test::write_video(resources.effect() / "seek.mp4", spec);
    auto track = open("seek.mp4");
    track->set_playback(10'000'000, end_of_stream, false); // clamps to the duration
    decode_all(*track);
    track->set_playback(200'000, end_of_stream, false); // lands on the key frame at or before 0.2 s
    const decoded out = decode_all(*track);
    ASSERT_FALSE(out.timestamps.empty());
    EXPECT_EQ(out.timestamps.front(), period_timestamp(5, 30));
    EXPECT_EQ(out.timestamps.size(), 5u);
}

// Played through the track's clock, stepped one frame period per update, a looped file shows each
// of its pictures once per pass, in order.
TEST_F(ffmpeg_case, a_looped_file_shows_every_picture_of_every_pass) {
    video_spec spec;
    spec.frames = 12;
    spec.b_frames = 2;
    test::write_video(resources.effect() / "loop.mp4", spec);
    test::stepped_clock clock;
    clock.set(0);
    auto track = open("loop.mp4");
    track->set_playback(0, end_of_stream, true);
    std::vector<int> shown;
    for (int update = 0; update < 36; ++update) {
        // The frame period, rounded up to the millisecond the containers keep.
        clock.set(static_cast<std::int64_t>(std::ceil(update * 1000.0 / 30)) * 1000);
        for (int i = 0; i < 6; ++i) track->decode(false);
        auto frame = track->get_frame();
        // Turns the timestamp back into an index. It must round, since 33333 * 30 / 1e6 is 0.99999
        // and cutting it would give 0.
        if (!frame.is_empty()) shown.push_back(static_cast<int>(std::lround(frame.get_timestamp() * 30 / 1e6)));
    }
    std::vector<int> expected;
    for (int pass = 0; pass < 3; ++pass)
        for (int k = 0; k < 12; ++k) expected.push_back(k);
    // The update that takes a pass's end marker shows the next pass's first picture.
    EXPECT_EQ(shown, expected);
}

} // namespace
} // namespace vnt

namespace vnt {
namespace {

// MPEG-TS keeps 1/90000 s: the picture 90000 ticks after the start is exactly 1 s.
TEST_F(ffmpeg_case, a_90_khz_stream_gives_exact_microseconds) {
    video_spec spec;
    spec.container = "mpegts";
    // At 30 fps a picture lasts 3000 ticks, so the picture at 90000 ticks is number 30, the 31st.
    // The checks are exact: converting with a tick already cut to 11 us would end at 990000.
    spec.frames = 31;
    test::write_video(resources.effect() / "exact.ts", spec);
    auto track = open("exact.ts");
    const decoded out = decode_all(*track);
    ASSERT_EQ(out.timestamps.size(), 31u);
    EXPECT_EQ(out.timestamps.front(), 0u);
    EXPECT_EQ(out.timestamps.back(), 1'000'000u);
}

// Damaged files end in an error or an end marker, never a crash (run under AddressSanitizer too):
// each container cut short at several points and with bytes overwritten through its middle.
TEST_F(ffmpeg_case, damaged_files_fail_or_end_cleanly) {
    for (const char* container : {"mp4", "matroska", "mpegts"}) {
        video_spec spec;
        spec.container = container;
        spec.frames = 12;
        spec.b_frames = 2;
        spec.audio = true;
        const auto source = resources.outside() / (std::string("whole.") + container);
        test::write_video(source, spec);
        const std::string bytes = test::read_file(source);
        std::vector<std::string> damaged;
        // Cuts after a fifth, after half and just before the end, so the loss hits different parts
        // of each container.
        for (std::size_t cut : {bytes.size() / 5, bytes.size() / 2, bytes.size() - 7})
            damaged.push_back(bytes.substr(0, cut));
        for (std::size_t step : {97u, 501u}) {
            std::string copy = bytes;
            // The first quarter stays whole, so the file has a chance of being recognised and the
            // damage reaches later stages. XOR with a value other than zero changes each byte it
            // touches, whatever was there.
            for (std::size_t i = copy.size() / 4; i < copy.size(); i += step)
                copy[i] = static_cast<char>(copy[i] ^ 0x5a);
            damaged.push_back(copy);
        }
        for (std::size_t i = 0; i < damaged.size(); ++i) {
            SCOPED_TRACE(std::string(container) + " #" + std::to_string(i));
            const std::string name = "damaged" + std::to_string(i) + "." + container;
            std::ofstream(resources.effect() / name, std::ios::binary) << damaged[i];
            test::log_recording quiet(severity_level::error);
            auto track = open(name);
            // Whether the file opened is deliberately not checked: a refused file gives empty
            // lists here and passes. What counts is that decoding ends and that the pictures it
            // does give have matching sizes.
            const decoded out = decode_all(*track);
            EXPECT_LE(out.timestamps.size(), 12u + 1u);
            EXPECT_TRUE(out.sizes_consistent);
        }
    }
}

// The converter's vector code writes past the last row for some widths; the pictures must have
// room for it (a fault here shows as heap corruption, or an AddressSanitizer report).
TEST_F(ffmpeg_case, narrow_pictures_convert_within_their_buffers) {
    // None of these widths is a multiple of 16, so the last pixels of a row do not fill a vector
    // of that many pixels. Spare room must not show in the result either: 18x14 still has to
    // report a stride of 72 and 1008 bytes.
    for (const auto& [width, height] : {std::pair{40, 30}, std::pair{18, 14}, std::pair{2, 2}}) {
        SCOPED_TRACE(width);
        video_spec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = 3;
        const std::string name = "narrow" + std::to_string(width) + ".mp4";
        test::write_video(resources.effect() / name, spec);
        auto track = open(name);
        const decoded out = decode_all(*track);
        EXPECT_EQ(out.timestamps.size(), 3u);
        EXPECT_TRUE(out.sizes_consistent);
    }
}

} // namespace
} // namespace vnt
