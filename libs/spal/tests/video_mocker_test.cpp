/*
 * Tests a camera that plays a video file in place of a device. A test writes a short clip into a
 * temporary directory and constructs the mocker, which then delivers frames to the callback from
 * another thread without a start call. The cases cover looping, conversion to NV12, the cropped
 * region, the frame period, refused input and shutdown. The directory and the collector are
 * declared before the mocker, so they outlive the thread that uses them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "image_collector.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/spal/camera/video_mocker.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Stops the build if the OpenCV in use gives this conversion another number.
static_assert(cv::COLOR_BGRA2YUV_I420 == 130);

// A video whose frame i is filled with the grey level 40 * (i + 1).
std::string write_video(const vnt::test::temp_dir& dir, int width, int height, double fps, int frames) {
    const auto path = (dir / "clip.avi").string();
    // The writer is closed when it goes out of scope on return, which completes the file before a
    // caller opens it.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           cv::Size(width, height));
    EXPECT_TRUE(writer.isOpened());
    for (int i = 0; i < frames; ++i) {
        // Gives the levels 40, 80 and 120 for three frames. From the seventh frame on the level
        // would pass 255 and saturate, so frames could no longer be told apart.
        cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(40 * (i + 1)));
        writer << frame;
    }
    return path;
}

uint8_t luma_at(const vnt::full_image_t& image, size_t offset) {
    return image.get_data<vnt::yuv_image_t>().plane(0).get()[offset];
}

TEST(VideoMocker, PlaysTheVideoInALoopAsMirroredNv12) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 64, 48, 200, 3);
    vnt::test::image_collector frames;
    {
        // The inner scope destroys the mocker before the images are examined, so the list no
        // longer grows during the checks.
        vnt::camera_video_mocker camera(frames.callback(), path, std::nullopt);
        // One second divided by 200 fps is 5000 microseconds.
        EXPECT_EQ(camera.frame_period(), std::chrono::microseconds(5000));
        // The clip has three frames, so a fourth can arrive only if playback starts over.
        ASSERT_TRUE(frames.wait_for(4));
    }
    std::lock_guard<std::mutex> guard(frames.lock);
    for (const auto& image : frames.images) {
        const auto format = image.get_format();
        EXPECT_EQ(format.width, 64u);
        EXPECT_EQ(format.height, 48u);
        EXPECT_EQ(format.orientation, vnt::camera_orientation::deg_0);
        EXPECT_TRUE(format.require_mirroring);
        EXPECT_EQ(format.face_orientation, 0);
        EXPECT_FALSE(format.fov);
        const auto& yuv = image.get_data<vnt::yuv_image_t>();
        EXPECT_EQ(yuv.get_yuv_format().format, vnt::yuv_format::nv12);
        EXPECT_EQ(yuv.get_yuv_format().range, vnt::color_range::full);
        EXPECT_EQ(yuv.get_yuv_format().standard, vnt::color_std::bt601);
    }
    // Three frames, then the first again: grey rising, then back down.
    EXPECT_LT(luma_at(frames.images[0], 100), luma_at(frames.images[1], 100));
    EXPECT_LT(luma_at(frames.images[1], 100), luma_at(frames.images[2], 100));
    // The fourth image is the first video frame decoded again; the small tolerance keeps the check
    // from depending on exact equality.
    EXPECT_NEAR(luma_at(frames.images[3], 100), luma_at(frames.images[0], 100), 2);
    // Grey has neutral chroma.
    EXPECT_NEAR(frames.images[0].get_data<vnt::yuv_image_t>().plane(1).get()[10], 128, 3);
}

TEST(VideoMocker, RegionIsClippedAndMadeEven) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 128, 96, 100, 2);
    vnt::test::image_collector frames;
    // The region reaches beyond the 128x96 video. Starting at 10,10 there remain 128 - 10 = 118
    // columns and 96 - 10 = 86 rows, and both are even, as the halved chroma of NV12 requires.
    vnt::camera_video_mocker camera(frames.callback(), path, cv::Rect(10, 10, 641, 481));
    EXPECT_EQ(camera.frame_width(), 118u);
    EXPECT_EQ(camera.frame_height(), 86u);
    ASSERT_TRUE(frames.wait_for(1));
    EXPECT_EQ(frames.first_size(), std::make_pair(118u, 86u));
}

TEST(VideoMocker, RateIsTheVideosTruncatedOrTheGivenOne) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 32, 32, 29.97, 2);
    vnt::test::image_collector frames;
    vnt::camera_video_mocker own_rate(frames.callback(), path, std::nullopt);
    // 29.97 is cut to 29 fps before dividing: 1000000 / 29 gives 34482 microseconds, where the
    // untruncated rate would give about 33367.
    EXPECT_EQ(own_rate.frame_period(), std::chrono::microseconds(34482));
    vnt::camera_video_mocker given_rate(frames.callback(), 30, path, std::nullopt);
    EXPECT_EQ(given_rate.frame_period(), std::chrono::microseconds(33333));
    given_rate.set_frame_rate(0);
    // A rate of 0 gives a period of one second, the same as 1 fps, so it neither divides by zero
    // nor stops playback.
    EXPECT_EQ(given_rate.frame_period(), std::chrono::microseconds(1000000));
}

TEST(VideoMocker, MissingFileThrowsWithItsName) {
    vnt::test::image_collector frames;
    try {
        vnt::camera_video_mocker camera(frames.callback(), "/nonexistent/clip.avi", std::nullopt);
        // Reached only when the constructor does not throw. The try block is used because the
        // exact message is checked, not just the exception type.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open /nonexistent/clip.avi video file for capture");
    }
}

TEST(VideoMocker, RegionOutsideTheFrameIsRefused) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 32, 32, 30, 1);
    vnt::test::image_collector frames;
    // The region starts at 100,100 in a 32x32 frame, so nothing is left after clipping and the
    // constructor throws.
    EXPECT_THROW(vnt::camera_video_mocker(frames.callback(), path, cv::Rect(100, 100, 10, 10)), std::runtime_error);
}

TEST(VideoMocker, DeviceSelectionOnlyWarns) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 32, 32, 30, 1);
    vnt::test::log_recording log;
    vnt::test::image_collector frames;
    vnt::camera_video_mocker camera(frames.callback(), path, std::nullopt);
    // Neither call throws; each logs its own warning once.
    camera.set_device_by_index(3);
    camera.set_device_by_id("x");
    EXPECT_EQ(log.count("camera_video_mocker", "The feature to set device by index is unsupported.",
                        vnt::severity_level::warning),
              1);
    EXPECT_EQ(log.count("camera_video_mocker", "The feature to set device by id is unsupported.",
                        vnt::severity_level::warning),
              1);
}

TEST(VideoMocker, DestructionWaitsForTheRunningCallbackAndCallbackErrorsDoNotEndTheThread) {
    vnt::test::temp_dir dir;
    const auto path = write_video(dir, 32, 32, 500, 2);
    // Both variables are written on the mocker's thread and read here, so they have to be atomic.
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    {
        vnt::camera_video_mocker camera(
            [&](vnt::full_image_t) {
                inside = true;
                // Far longer than the 2 ms frame period at 500 fps, so the destructor is likely to
                // begin while a callback is still running.
                std::this_thread::sleep_for(20ms);
                inside = false;
                // Calls 1 and 2 throw. The loop below waits for call 4, which can happen only if
                // the thread survived both exceptions.
                if (++calls < 3) throw std::runtime_error("host failed");
            },
            path, std::nullopt);
        while (calls < 4) std::this_thread::sleep_for(1ms);
    }
    // True here would mean that the destructor returned in the middle of a callback, whose
    // captured variables could then disappear under it.
    EXPECT_FALSE(inside);
    const int after = calls;
    // Covers 15 frame periods, enough for a stray callback to show up in the count.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls, after);
}

} // namespace
