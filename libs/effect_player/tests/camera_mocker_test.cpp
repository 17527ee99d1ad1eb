#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vnt/effect_player/camera_mocker.hpp"
#include "vnt/effect_player/interfaces/utility_manager.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/video_player/testing/media_writer.hpp"
#include "vnt/video_player/testing/stepped_clock.hpp"
#include "vnt/video_player/video_player.hpp"

namespace {

using vnt::interfaces::pixel_format;

class camera_mocker_test : public ::testing::Test {
protected:
    camera_mocker_test() { vnt::interfaces::utility_manager::initialize({dir.path().string()}); }
    ~camera_mocker_test() override { vnt::interfaces::utility_manager::release(); }

    // A 3x2 PNG picture whose pixel (x, y) is (10x, 20y, 99).
    std::string picture(const std::string& name) {
        std::vector<unsigned char> pixels;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) pixels.insert(pixels.end(), {uint8_t(10 * x), uint8_t(20 * y), 99});
        const auto path = (dir / name).string();
        stbi_write_png(path.c_str(), 3, 2, 3, pixels.data(), 9);
        return path;
    }

    // The index of the test video frame the image shows.
    static int frame_index(const vnt::full_image_t& image, int frames) {
        const auto& rgba = image.get_data<vnt::bpc8_image_t>();
        EXPECT_EQ(rgba.get_pixel_format(), pixel_format::rgba);
        const auto [r, g, b] = rgba.rgb_pixel_at(8, 8);
        return vnt::test::frame_index_of(r, g, b, frames);
    }

    static bool is_placeholder(const vnt::full_image_t& image) {
        if (!image.has_data<vnt::bpc8_image_t>()) return false;
        const auto& rgba = image.get_data<vnt::bpc8_image_t>();
        const auto format = image.get_format();
        const unsigned char zero[4] = {};
        return format.width == 1 && format.height == 1 && format.orientation == vnt::camera_orientation::deg_0 &&
               rgba.get_pixel_format() == pixel_format::rgba && std::memcmp(rgba.get_data(), zero, 4) == 0;
    }

    vnt::test::temp_dir dir;
    vnt::video_player player;
};

TEST_F(camera_mocker_test, the_extension_decides_what_is_mocked) {
    picture("still.JPG.png");
    std::filesystem::copy(dir / "still.JPG.png", dir / "still.JPG");
    vnt::test::video_spec spec;
    spec.frames = 2;
    vnt::test::write_video(dir / "clip.MP4", spec);
    std::filesystem::copy(dir / "clip.MP4", dir / "clip.avi");

    // A PNG named .JPG decodes as well: the decoder reads the content.
    vnt::camera_mocker still(player, (dir / "still.JPG").string());
    const auto image = still.get_mocked_frame();
    ASSERT_TRUE(image.has_data<vnt::bpc8_image_t>());
    EXPECT_EQ(image.get_format().width, 3u);

    // Decoding waits for the test (nothing is stepped here), so the video is still its placeholder:
    // with the player's own thread running, its first frame could arrive before the check.
    player.stop();
    vnt::camera_mocker video(player, (dir / "clip.MP4").string());
    EXPECT_TRUE(is_placeholder(video.get_mocked_frame()));

    vnt::camera_mocker other(player, (dir / "clip.avi").string());
    const auto empty = other.get_mocked_frame();
    EXPECT_FALSE(empty.has_data<vnt::bpc8_image_t>());
    EXPECT_EQ(empty.get_format().width, 0u);
}

TEST_F(camera_mocker_test, a_picture_gives_the_same_pixels_every_time) {
    vnt::camera_mocker mocker(player, picture("still.png"));
    const auto first = mocker.get_mocked_frame();
    const auto second = mocker.get_mocked_frame();
    const auto& a = first.get_data<vnt::bpc8_image_t>();
    const auto& b = second.get_data<vnt::bpc8_image_t>();
    EXPECT_EQ(a.get_pixel_format(), pixel_format::rgb);
    EXPECT_EQ(first.get_format().width, 3u);
    EXPECT_EQ(first.get_format().height, 2u);
    EXPECT_EQ(std::memcmp(a.get_data(), b.get_data(), 18), 0);
    EXPECT_EQ(a.rgb_pixel_at(2, 1), std::make_tuple(uint8_t(20), uint8_t(20), uint8_t(99)));
}

TEST_F(camera_mocker_test, a_missing_file_fails_and_a_broken_video_stays_the_placeholder) {
    EXPECT_THROW(vnt::camera_mocker(player, (dir / "absent.png").string()), std::runtime_error);
    dir.write("broken.mp4", "not a video");
    vnt::camera_mocker broken(player, (dir / "broken.mp4").string());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(is_placeholder(broken.get_mocked_frame()));
}

// The decoding is stepped by hand and the clock by the test: the video plays once while its frames
// are collected, then they repeat one per frame period (10 fps: 100 ms).
TEST_F(camera_mocker_test, a_video_plays_once_then_its_frames_repeat_at_the_frame_period) {
    constexpr int frames = 4;
    vnt::test::video_spec spec;
    spec.frames = frames;
    spec.fps = 10;
    vnt::test::write_video(dir / "clip.mp4", spec);
    vnt::test::stepped_clock clock;
    clock.set(0);
    player.stop();

    vnt::camera_mocker mocker(player, (dir / "clip.mp4").string());
    EXPECT_TRUE(is_placeholder(mocker.get_mocked_frame())); // nothing decoded yet

    // Two calls every 50 ms. Frame k is due at k * 100 ms; between two due frames the newest
    // repeats. Frame 3 is the last: the replay starts with the next call, one period after the
    // mocker was made, from frame 0, and moves on once per period.
    std::vector<int> shown;
    for (int step = 0; step < 16; ++step) {
        for (int i = 0; i < 6; ++i) player.decode_step(0, false);
        shown.push_back(frame_index(mocker.get_mocked_frame(), frames));
        shown.push_back(frame_index(mocker.get_mocked_frame(), frames));
        clock.advance(50'000);
    }
    const std::vector<int> expected{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3,       // playback
                                    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, // replay
                                    0, 0};
    EXPECT_EQ(shown, expected);
}

} // namespace
