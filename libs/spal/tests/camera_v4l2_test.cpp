/*
 * Runs the V4L2 camera against a fake backend that stands in for the devices. Most tests create
 * the scoped fake, describe cameras with offering(), and then construct the camera, which opens
 * the device and starts delivering images without a separate start call. The outcome is read from
 * the log recorder, the fake's per-path statistics, the exception text or the collected images.
 * Declaration order matters: the camera comes after the fake, the log and the collector, so it is
 * destroyed before the objects that its callback and logging still use.
 */
#include <linux/videodev2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "image_collector.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"
#include "vnt/spal/camera/platform/linux/camera_v4l2.hpp"
#include "vnt/spal/camera/v4l2_devices.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"

namespace {

using namespace std::chrono_literals;

// Describes a camera with a single pixel format; all other fields keep the fake's defaults, and a
// test that needs more changes the returned spec before adding it.
vnt::fake::camera offering(std::vector<vnt::fake::frame_size> sizes, uint32_t fourcc = V4L2_PIX_FMT_NV12) {
    vnt::fake::camera spec;
    spec.formats = {{fourcc, std::move(sizes)}};
    return spec;
}

TEST(CameraV4l2, StartsAtTheFirstLadderSizeOfferedAndLogsIt) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(offering({{640, 480}, {1280, 720}, {1920, 1080}}));
    vnt::test::log_recording log;
    vnt::test::image_collector frames;
    // 1280x720 wins although it is neither the first nor the largest size added, so the choice
    // follows the ladder's own order and not the camera's list.
    auto camera = vnt::create_camera_device(frames.callback(), 0);
    EXPECT_EQ(log.count("win_based_camera", "Selected HD/WXGA camera resolution: 1280x720", vnt::severity_level::info),
              1);
    EXPECT_EQ(fake->statistics(path).width, 1280u);
    ASSERT_TRUE(frames.wait_for(1));
    EXPECT_EQ(frames.first_size(), std::make_pair(1280u, 720u));
}

TEST(CameraV4l2, SkipsLadderSizesTheCameraDoesNotOffer) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(offering({{320, 240}, {640, 480}}, V4L2_PIX_FMT_YUYV));
    vnt::test::log_recording log;
    vnt::test::image_collector frames;
    vnt::camera_v4l2 camera(frames.callback(), 0);
    // 320x240 is listed first but is passed over for 640x480.
    EXPECT_EQ(log.count("win_based_camera", "Selected VGA camera resolution: 640x480", vnt::severity_level::info), 1);
    EXPECT_EQ(fake->statistics(path).width, 640u);
}

TEST(CameraV4l2, ConstructionFailuresFollowTheEngineErrorConvention) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(offering({{320, 240}, {1920, 1080}}));
    fake->add_output_node();
    vnt::test::image_collector frames;
    // Has to be in place before the failing constructors run, because the error is also printed
    // while it is thrown.
    vnt::test::capture_stderr errors;
    // One camera: index 1 is beyond the cameras (the output node is none).
    const auto missing = vnt::test::exception_text<std::runtime_error>([&] { vnt::camera_v4l2(frames.callback(), 1); });
    // The message begins with the source position of the throw, so the line number is matched by
    // pattern to survive edits in that source.
    EXPECT_THAT(missing,
                ::testing::MatchesRegex("At libs/spal/.*camera_v4l2.cpp:[0-9]+\\. Failed to crate media source"));
    // Both 320x240 and 1920x1080 are on offer, yet construction fails: a camera without a suitable
    // size is refused, not started at whatever it has.
    const auto no_size = vnt::test::exception_text<std::runtime_error>([&] { vnt::camera_v4l2(frames.callback(), 0); });
    EXPECT_THAT(no_size, ::testing::EndsWith(". Failed to start camera"));
    EXPECT_THAT(errors.text(), ::testing::HasSubstr("VantorSDK error: " + missing + "\n"));
    // A constructor that throws gets no destructor call, so the device must already have been
    // released on the failure path.
    EXPECT_TRUE(vnt::is_video_capture_device_free(0));
}

TEST(CameraV4l2, BusyCameraCannotStart) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(offering({{640, 480}}));
    vnt::test::image_collector frames;
    vnt::camera_v4l2 first(frames.callback(), 0);
    EXPECT_FALSE(vnt::is_video_capture_device_free(0));
    vnt::test::capture_stderr errors;
    // A busy camera ends with the same text as one without a usable size, so the message ending
    // alone does not tell the two cases apart.
    EXPECT_THAT(vnt::test::exception_text<std::runtime_error>([&] { vnt::camera_v4l2(frames.callback(), 0); }),
                ::testing::EndsWith("Failed to start camera"));
}

TEST(CameraV4l2, ImagesAreNv12PlanesInsideTheCaptureBufferKeptAliveByTheImage) {
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec = offering({{640, 480}});
    // Luma is filled with 0x10 and chroma with 0x80, so the plane contents can be told apart by
    // value. At 640x480 the frame has 460800 bytes: 307200 of luma, then 153600 of interleaved
    // chroma.
    spec.raw = [](uint64_t, uint32_t, uint32_t width, uint32_t height, uint32_t) {
        std::vector<uint8_t> frame(width * height * 3 / 2, 0x10);
        std::fill(frame.begin() + width * height, frame.end(), 0x80);
        return frame;
    };
    const auto path = fake->add_camera(spec);
    vnt::test::image_collector frames;
    auto camera = vnt::create_camera_device(frames.callback(), 0);
    ASSERT_TRUE(frames.wait_for(1));
    vnt::full_image_t kept;
    {
        // The callback may be adding images at this moment, so copying and clearing both need the
        // collector's lock.
        std::lock_guard<std::mutex> guard(frames.lock);
        kept = frames.images[0];
        frames.images.clear();
    }
    const auto& yuv = kept.get_data<vnt::yuv_image_t>();
    EXPECT_EQ(yuv.get_yuv_format().format, vnt::yuv_format::nv12);
    EXPECT_EQ(yuv.get_yuv_format().range, vnt::color_range::full);
    EXPECT_EQ(yuv.get_yuv_format().standard, vnt::color_std::bt601);
    // 640 * 480 = 307200: the chroma plane starts right after the luma in the same buffer.
    EXPECT_EQ(yuv.plane(1).get() - yuv.plane(0).get(), 307200);
    EXPECT_TRUE(kept.get_format().require_mirroring);
    EXPECT_EQ(kept.get_format().orientation, vnt::camera_orientation::deg_0);

    // The engine keeps the frame past the camera's life, and drops it on another thread.
    camera.reset();
    {
        // Images may have arrived since the first clear. With the camera gone no more can come, so
        // after this clear the kept image is the last one holding a buffer.
        std::lock_guard<std::mutex> guard(frames.lock);
        frames.images.clear();
    }
    EXPECT_GT(fake->statistics(path).mapped_buffers, 0);
    // Reads the end of the first luma row and the very last chroma byte (index 153599), which
    // shows that the mapping is still whole after the camera's destruction.
    EXPECT_EQ(yuv.plane(0).get()[639], 0x10);
    EXPECT_EQ(yuv.plane(1).get()[640 * 240 - 1], 0x80);
    // Assigning an empty image drops the last reference on the new thread, and join() makes sure
    // that has happened before the statistics are read. The yuv reference came from this image and
    // must not be used from here on.
    std::thread([image = std::move(kept)]() mutable { image = vnt::full_image_t(); }).join();
    EXPECT_EQ(fake->statistics(path).mapped_buffers, 0);
    EXPECT_EQ(fake->statistics(path).open_files, 0);
}

TEST(CameraV4l2, I420FramesGetThreePlanes) {
    auto lock = std::make_shared<ScopedBufferLock>(std::vector<uint8_t>(64 * 48 * 3 / 2, 1));
    const auto image = vnt::make_camera_image(lock, 64, 48, PIXEL_FORMAT_I420);
    const auto& yuv = image.get_data<vnt::yuv_image_t>();
    EXPECT_EQ(yuv.get_yuv_format().format, vnt::yuv_format::i420);
    EXPECT_EQ(yuv.plane(1).get() - yuv.plane(0).get(), 64 * 48);
    // Luma takes 64 * 48 = 3072 bytes and each chroma plane a quarter of that, 768, so the three
    // planes fill the 4608-byte buffer exactly.
    EXPECT_EQ(yuv.plane(2).get() - yuv.plane(1).get(), 64 * 48 / 4);
    vnt::test::capture_stderr errors;
    // MJPEG is compressed data without planes to point at, so the call throws.
    EXPECT_THROW(vnt::make_camera_image(lock, 64, 48, PIXEL_FORMAT_MJPEG), std::runtime_error);
}

TEST(CameraV4l2, DeviceSelectionAndStartOnlyWarn) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(offering({{640, 480}}));
    vnt::test::log_recording log;
    vnt::test::image_collector frames;
    vnt::camera_v4l2 camera(frames.callback(), 0);
    // Index 1 does not exist, yet nothing throws. Both selection calls log the same warning text,
    // which is why one count of 2 covers them.
    camera.set_device_by_index(1);
    camera.set_device_by_id("x");
    camera.start();
    EXPECT_EQ(log.count("win_based_camera", "Not enough metadata for camera_win", vnt::severity_level::warning), 2);
    EXPECT_EQ(log.count("win_based_camera", "camera_win starts in constructor", vnt::severity_level::warning), 1);
}

TEST(CameraV4l2, LostCameraIsReportedWhenItIsDestroyed) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(offering({{640, 480}}));
    vnt::test::log_recording log;
    vnt::test::image_collector frames;
    auto camera = vnt::create_camera_device(frames.callback(), 0);
    ASSERT_TRUE(frames.wait_for(1));
    fake->unplug(path);
    // Gives the camera time to run into the loss before it is destroyed. The failed stop then
    // shows up as a logged warning and not as an exception.
    std::this_thread::sleep_for(300ms);
    camera.reset();
    EXPECT_EQ(log.count("win_based_camera",
                        "Failed to stop camera device in destructor, unexpected behavior is possible",
                        vnt::severity_level::warning),
              1);
}

} // namespace
