/*
 * Runs the camera capture class against an in-memory V4L2 backend and checks what it offers,
 * delivers, holds and reports. A test first puts the fake backend in place, adds a node, opens a
 * device on it, calls Init, sets a callback if it needs frames, and then calls AllocateAndStart.
 * Frames reach the test on another thread, so a mutex-guarded sink counts them and lets the test
 * thread wait for a number of them. A frame that is still referenced occupies one of the driver's
 * buffers, and the buffer tests rest on that. The fake's statistics show the driver's side:
 * ownership, streaming, and queued or mapped buffers.
 */
#include <linux/videodev2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "vnt/spal/camera/camera_device.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"
#include "vnt/spal/camera/v4l2_devices.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

// Collects delivered frames; lets a test wait for a count.
struct frame_sink {
    std::mutex lock;
    std::condition_variable arrived;
    // Each entry is a live reference to a driver buffer, not a copy, so frames kept here reduce
    // what the driver can fill.
    std::vector<std::shared_ptr<ScopedBufferLock>> frames;
    // When false, frames are only counted and their buffers go back as soon as the callback
    // returns.
    bool keep = true;
    // Total since construction; it is not reduced when frames are removed, so waits are for
    // cumulative numbers.
    int count = 0;

    // The returned function captures this sink by pointer, so the sink must outlive the capture.
    // The tests get this by declaring the sink before the device, which is then destroyed first.
    VideoCaptureDeviceV4L2::frame_callback callback() {
        return [this](std::shared_ptr<ScopedBufferLock> frame) {
            std::lock_guard<std::mutex> guard(lock);
            ++count;
            if (keep) frames.push_back(std::move(frame));
            arrived.notify_all();
        };
    }
    // Returns true at once if the count was already reached, and false if the limit passes first.
    // The predicate also covers spurious wakeups and frames that arrived before the call.
    bool wait_for(int wanted, std::chrono::milliseconds limit = 3s) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, limit, [&] { return count >= wanted; });
    }
    // Copies the bytes out under the lock. The frame must exist: i has to be below the number of
    // kept frames, so wait for i + 1 frames first.
    std::vector<uint8_t> bytes(size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return {frames[i]->data(), frames[i]->data() + frames[i]->length()};
    }
};

struct started_device {
    std::unique_ptr<VideoCaptureDeviceV4L2> device;
    // Starts as I420 so that a test can tell whether AllocateAndStart wrote the delivered format,
    // NV12, into it.
    VideoPixelFormat format = PIXEL_FORMAT_I420;
    int result = 0;
};

// Opens, initialises and starts a capture at a requested 30 frames per second, leaving the start
// result for the caller to judge, since some tests expect a failure. The callback is set before
// the start so that the first frame is not missed. Init is checked with EXPECT because gtest's
// ASSERT macros only work in functions returning void.
started_device start(int width, int height, frame_sink* sink, unsigned int index = 0) {
    started_device started;
    started.device = std::make_unique<VideoCaptureDeviceV4L2>(vnt::open_video_capture_device(index));
    EXPECT_EQ(started.device->Init(), 0);
    if (sink) started.device->SetCallback(sink->callback());
    started.result = started.device->AllocateAndStart(width, height, 30, started.format);
    return started;
}

// Describes a camera with one format, one size and one rate (60), which supplies the same given
// bytes for every frame. The bytes must already include any row padding.
vnt::fake::camera raw_camera(uint32_t fourcc, uint32_t width, uint32_t height, std::vector<uint8_t> frame,
                             uint32_t padding = 0) {
    vnt::fake::camera spec;
    spec.formats = {{fourcc, {{width, height, {60}}}, padding}};
    // The frame is captured by value because the parameter is gone by the time the backend asks
    // for bytes.
    spec.raw = [frame](uint64_t, uint32_t, uint32_t, uint32_t, uint32_t) { return frame; };
    return spec;
}

TEST(CaptureDeviceCapabilities, EveryReadableFormatSizeAndRateInOrder) {
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    spec.formats = {
        {V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {1280, 720, {10}}}},
        {V4L2_PIX_FMT_Z16, {{640, 480, {30}}}},                      // depth: not readable
        {V4L2_PIX_FMT_MJPEG, {{1280, 720, {30}}, {641, 481, {30}}}}, // odd size left out
    };
    fake->add_camera(spec);
    VideoCaptureDeviceV4L2 device(vnt::open_video_capture_device(0));
    ASSERT_EQ(device.Init(), 0);
    std::list<CapabilityV4L2> list;
    ASSERT_EQ(device.FillCapabilities(&list), 0);
    // Fatal on a mismatch, since the loop below indexes the four expected entries. YUYV gives 2 +
    // 1 entries, one per rate, Z16 none, and MJPEG one.
    ASSERT_EQ(list.size(), 4u);
    struct expected {
        uint32_t fourcc;
        int width, height;
        float rate;
    };
    const expected want[] = {{V4L2_PIX_FMT_YUYV, 640, 480, 30},
                             {V4L2_PIX_FMT_YUYV, 640, 480, 15},
                             {V4L2_PIX_FMT_YUYV, 1280, 720, 10},
                             {V4L2_PIX_FMT_MJPEG, 1280, 720, 30}};
    int i = 0;
    for (const auto& capability : list) {
        // The index counts listed entries across all formats, so the MJPEG entry has index 3
        // although its format comes third in the camera.
        EXPECT_EQ(capability.media_type_index, i);
        EXPECT_EQ(capability.source_fourcc, want[i].fourcc);
        EXPECT_EQ(capability.supported_format.frame_size, gfx::Size(want[i].width, want[i].height));
        EXPECT_FLOAT_EQ(capability.supported_format.frame_rate, want[i].rate);
        // The pixel format is what the consumer receives after conversion, so it is NV12 for YUYV
        // and MJPEG sources alike.
        EXPECT_EQ(capability.supported_format.pixel_format, PIXEL_FORMAT_NV12);
        ++i;
    }
}

TEST(CaptureDeviceStart, ChoosesTheRateNearestTheRequest) {
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    // 15 comes first in the list, so simply taking the first rate would fail the test.
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {15, 30}}}}};
    const auto path = fake->add_camera(spec);
    auto started = start(640, 480, nullptr);
    ASSERT_EQ(started.result, 0);
    EXPECT_EQ(started.format, PIXEL_FORMAT_NV12);
    const auto stats = fake->statistics(path);
    EXPECT_TRUE(stats.streaming);
    EXPECT_EQ(stats.interval_denominator, 30u);
    EXPECT_EQ(stats.interval_numerator, 1u);
}

TEST(CaptureDeviceStart, SizeNotOfferedFailsAndLeavesTheDeviceReadyForAnotherSize) {
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}};
    const auto path = fake->add_camera(spec);
    VideoCaptureDeviceV4L2 device(vnt::open_video_capture_device(0));
    ASSERT_EQ(device.Init(), 0);
    VideoPixelFormat format = PIXEL_FORMAT_I420;
    EXPECT_EQ(device.AllocateAndStart(1280, 720, 30, format), -1);
    // A failed start must leave the caller's format as it was.
    EXPECT_EQ(format, PIXEL_FORMAT_I420);
    // The queue must not stay owned after the failure, or other files would get EBUSY.
    EXPECT_FALSE(fake->statistics(path).owned);
    EXPECT_EQ(device.AllocateAndStart(640, 480, 30, format), 0);
    EXPECT_EQ(format, PIXEL_FORMAT_NV12);
}

TEST(CaptureDeviceStart, BusyDeviceFailsWithEbusyAndReleasesNothingOfTheOther) {
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}};
    const auto path = fake->add_camera(spec);
    frame_sink sink;
    auto first = start(640, 480, &sink);
    ASSERT_EQ(first.result, 0);
    auto second = start(640, 480, nullptr);
    EXPECT_EQ(second.result, -EBUSY);
    // Destroying the device that failed to start must not stop the stream that belongs to the
    // first one.
    second.device.reset();
    EXPECT_TRUE(fake->statistics(path).streaming);
    EXPECT_TRUE(sink.wait_for(sink.count + 2));
}

TEST(CaptureDeviceStart, InitRefusesANodeThatDoesNotCapture) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_output_node();
    VideoCaptureDeviceV4L2 device(vnt::v4l2_handle::open(path));
    EXPECT_EQ(device.Init(), -ENOTSUP);
    // Starting after a refused Init must also fail; any negative result is accepted.
    VideoPixelFormat format = PIXEL_FORMAT_NV12;
    EXPECT_LT(device.AllocateAndStart(640, 480, 30, format), 0);
}

// Two rows of YUYV, 16 bytes in the order Y U Y V. Only the left chroma pair differs between the
// rows, so averaging shows there: U (100 + 120) / 2 = 110 and V (150 + 170) / 2 = 160.
std::vector<uint8_t> yuyv_4x2() {
    // Row 0: pixels (Y 16, 200 | U 100 V 150), (Y 235, 81 | U 54 V 34)
    // Row 1: pixels (Y 50, 60  | U 120 V 170), (Y 128, 1 | U 54 V 34)
    return {16, 100, 200, 150, 235, 54, 81, 34, //
            50, 120, 60,  170, 128, 54, 1,  34};
}

// One input frame and the packed NV12 expected from it. For 4x2 pixels that is 8 luma bytes and 4
// chroma bytes, 12 in all.
struct conversion_case {
    const char* name;
    uint32_t fourcc;
    std::vector<uint8_t> frame;
    uint32_t padding;
    std::vector<uint8_t> nv12;
};

class CaptureDeviceConversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(CaptureDeviceConversion, DeliversPackedNv12) {
    const auto& c = GetParam();
    vnt::fake::scoped_backend fake;
    fake->add_camera(raw_camera(c.fourcc, 4, 2, c.frame, c.padding));
    frame_sink sink;
    auto started = start(4, 2, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(1));
    // The matcher compares length as well as content, so leftover padding would fail too.
    EXPECT_THAT(sink.bytes(0), ElementsAreArray(c.nv12));
}

// In the planar cases the chroma samples are interleaved as U, V. I420 stores U (9, 10) before V
// (11, 12), giving 9, 11, 10, 12; YV12 stores V first, so the same bytes give 11, 9, 12, 10.
INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureDeviceConversion,
    ::testing::Values(
        // Luma as it is; chroma of the two rows averaged.
        conversion_case{"yuyv", V4L2_PIX_FMT_YUYV, yuyv_4x2(), 0, {16, 200, 235, 81, 50, 60, 128, 1, 110, 160, 54, 34}},
        conversion_case{"uyvy",
                        V4L2_PIX_FMT_UYVY,
                        {100, 16, 150, 200, 54, 235, 34, 81, 120, 50, 170, 60, 54, 128, 34, 1},
                        0,
                        {16, 200, 235, 81, 50, 60, 128, 1, 110, 160, 54, 34}},
        conversion_case{"nv12 packed",
                        V4L2_PIX_FMT_NV12,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                        0,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // Rows padded to 4 + 3 bytes: the padding bytes (0xEE) are dropped.
        conversion_case{"nv12 padded",
                        V4L2_PIX_FMT_NV12,
                        {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 0xEE, 0xEE, 0xEE},
                        3,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        conversion_case{"i420",
                        V4L2_PIX_FMT_YUV420,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                        0,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 12}},
        conversion_case{"yv12",
                        V4L2_PIX_FMT_YVU420,
                        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                        0,
                        {1, 2, 3, 4, 5, 6, 7, 8, 11, 9, 12, 10}}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so spaces are
        // replaced.
        std::string name = info.param.name;
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// The first 640x480 NV12 frame of a fake camera that shows `picture` in the given capture format.
void first_frame_of_picture(const std::filesystem::path& picture, uint32_t fourcc, std::vector<uint8_t>& nv12) {
    // The result goes through an out parameter because the ASSERT macros need a void function.
    // Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that they stop before indexing an empty
    // vector.
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    spec.formats = {{fourcc, {{640, 480, {30}}}}};
    spec.file = picture.string();
    fake->add_camera(spec);
    frame_sink sink;
    auto started = start(640, 480, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(1));
    nv12 = sink.bytes(0);
    ASSERT_EQ(nv12.size(), 640u * 480u * 3u / 2u);
}

TEST(CaptureDeviceConversion, MjpegFromAnImageFileDecodesToFullRangeColours) {
    vnt::test::temp_dir dir;
    const auto picture = dir / "red.png";
    // OpenCV orders channels blue, green, red, so this scalar is pure red. The picture already has
    // the frame's size.
    cv::imwrite(picture.string(), cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255)));
    std::vector<uint8_t> nv12;
    ASSERT_NO_FATAL_FAILURE(first_frame_of_picture(picture, V4L2_PIX_FMT_MJPEG, nv12));
    // Pure red in full-range BT.601: Y 76, U 85, V 255.
    EXPECT_NEAR(nv12[320 * 640 + 320], 76, 3);
    // Chroma follows the 640 * 480 luma bytes, with one 640-byte row for two luma rows. Row 120,
    // bytes 320 and 321 are therefore the U and V of the pixels around column 320, row 240.
    EXPECT_NEAR(nv12[640 * 480 + 120 * 640 + 320], 85, 3);
    EXPECT_NEAR(nv12[640 * 480 + 120 * 640 + 321], 255, 3);
}

// A portrait photo on a landscape camera: scaled to cover the frame and cropped in the middle, so
// a square in it stays square (stretched, it would come out four times as wide as high).
TEST(CaptureDeviceConversion, APortraitPictureKeepsItsAspect) {
    vnt::test::temp_dir dir;
    const auto picture = dir / "portrait.png";
    cv::Mat portrait(400, 200, CV_8UC3, cv::Scalar::all(255));
    // Scaling by 3.2 makes the picture 640x1280, and 400 rows are cropped from the top and the
    // bottom. The square's columns 75 to 125 become 240 to 400, and its rows 175 to 225 become 560
    // to 720, then 160 to 320 after the crop.
    portrait(cv::Rect(75, 175, 50, 50)).setTo(cv::Scalar::all(0));
    cv::imwrite(picture.string(), portrait);
    std::vector<uint8_t> nv12;
    ASSERT_NO_FATAL_FAILURE(first_frame_of_picture(picture, V4L2_PIX_FMT_YUYV, nv12));
    // The bounds start inverted, so the first dark pixel sets all four; with no dark pixel the
    // width comes out negative and the checks fail.
    int left = 640, right = -1, top = 480, bottom = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (nv12[size_t(y) * 640 + size_t(x)] < 100) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // 3.2 times the picture's width: the square is 160 pixels a side, in the middle.
    EXPECT_NEAR(right - left + 1, 160, 4);
    EXPECT_NEAR(bottom - top + 1, 160, 4);
    EXPECT_NEAR((left + right) / 2, 320, 3);
    EXPECT_NEAR((top + bottom) / 2, 240, 3);
}

TEST(CaptureDeviceConversion, VideoFileIsPlayedFrameByFrame) {
    vnt::test::temp_dir dir;
    const auto video = (dir / "clip.avi").string();
    {
        // The inner scope destroys the writer, which finishes the file before the camera opens it.
        cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                               cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        // Three flat grey frames of 60, 120 and 180, so brightness alone identifies a frame.
        for (int i = 0; i < 3; ++i) writer << cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(60 + 60 * i));
    }
    vnt::fake::scoped_backend fake;
    vnt::fake::camera spec;
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{64, 48, {120}}}}};
    spec.file = video;
    fake->add_camera(spec);
    frame_sink sink;
    auto started = start(64, 48, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(4));
    // Any luma index would do, since the frames are flat; the fourth frame must match the first.
    const int luma[] = {sink.bytes(0)[100], sink.bytes(1)[100], sink.bytes(2)[100], sink.bytes(3)[100]};
    EXPECT_LT(luma[0], luma[1]);
    EXPECT_LT(luma[1], luma[2]);
    EXPECT_NEAR(luma[3], luma[0], 2); // the video starts again
}

TEST(CaptureDeviceConversion, CorruptJpegFramesAreDropped) {
    vnt::fake::scoped_backend fake;
    // A JPEG stream starts with the bytes 0xFF 0xD8, so a run of 0x42 cannot be decoded.
    fake->add_camera(raw_camera(V4L2_PIX_FMT_MJPEG, 640, 480, std::vector<uint8_t>(1000, 0x42)));
    frame_sink sink;
    auto started = start(640, 480, &sink);
    ASSERT_EQ(started.result, 0);
    // The start succeeds and only delivery fails. 300 ms is room for about 18 frames at 60 per
    // second.
    EXPECT_FALSE(sink.wait_for(1, 300ms));
}

// A small camera with the generated pattern at 200 frames per second, so that tests get many
// frames in a short wait.
vnt::fake::camera nv12_camera() {
    vnt::fake::camera spec;
    spec.formats = {{V4L2_PIX_FMT_NV12, {{64, 48, {200}}}}};
    return spec;
}

TEST(CaptureDeviceBuffers, HeldFramesKeepTheirBuffersUntilReleasedOnAnyThread) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(nv12_camera());
    frame_sink sink;
    auto started = start(64, 48, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(4));
    // All four buffers are held: the driver has none to fill, so no frame comes.
    std::this_thread::sleep_for(50ms);
    // 50 ms is ten frame intervals at this camera's rate, so a free buffer would have shown up as
    // a fifth frame.
    EXPECT_EQ(sink.count, 4);
    EXPECT_EQ(fake->statistics(path).queued_buffers, 0);

    std::shared_ptr<ScopedBufferLock> released;
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        released = sink.frames.front();
        // Removing the sink's reference leaves the local pointer as the last one.
        sink.frames.erase(sink.frames.begin());
        // Changed under the same lock as the removal. Otherwise the sink would keep the next
        // frame, use up the only free buffer and stop the count at five.
        sink.keep = false;
    }
    // The last reference moves into the thread and is dropped there; the join ensures the release
    // is done before the wait.
    std::thread([frame = std::move(released)]() mutable { frame.reset(); }).join();
    // Six more frames must come through the one freed buffer, as the other three are still held.
    EXPECT_TRUE(sink.wait_for(10));
}

TEST(CaptureDeviceBuffers, FrameHeldAfterStopAndDestructionStaysReadable) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(raw_camera(V4L2_PIX_FMT_NV12, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    frame_sink sink;
    auto started = start(4, 2, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(1));
    EXPECT_EQ(started.device->Stop(), 0);
    // The device object goes away while the sink still references at least one frame.
    started.device.reset();

    std::shared_ptr<ScopedBufferLock> held;
    {
        std::lock_guard<std::mutex> guard(sink.lock);
        held = sink.frames.front();
        sink.frames.clear();
    }
    EXPECT_GT(fake->statistics(path).mapped_buffers, 0);
    EXPECT_EQ(held->data()[11], 12);
    // Dropping the last frame must finish the cleanup that the device could not: unmap the
    // buffers, close the file and give up the queue.
    held.reset();
    const auto stats = fake->statistics(path);
    EXPECT_EQ(stats.mapped_buffers, 0);
    EXPECT_EQ(stats.open_files, 0);
    EXPECT_FALSE(stats.owned);
    EXPECT_TRUE(vnt::is_video_capture_device_free(0));
}

TEST(CaptureDeviceStop, WaitsForTheCallbackThatIsRunning) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(nv12_camera());
    // Both flags are declared before the device, so they outlive the capture thread that uses
    // them.
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    VideoCaptureDeviceV4L2 device(vnt::open_video_capture_device(0));
    ASSERT_EQ(device.Init(), 0);
    device.SetCallback([&](std::shared_ptr<ScopedBufferLock>) {
        // Only the first call goes on to sleep; later ones return at once, so only that call can
        // set the finished flag.
        if (inside.exchange(true)) return;
        std::this_thread::sleep_for(100ms);
        finished = true;
    });
    VideoPixelFormat format = PIXEL_FORMAT_NV12;
    ASSERT_EQ(device.AllocateAndStart(64, 48, 30, format), 0);
    while (!inside) std::this_thread::sleep_for(1ms);
    // Called while the first callback sleeps. If Stop did not wait for it, the flag checked next
    // would still be false.
    EXPECT_EQ(device.Stop(), 0);
    EXPECT_TRUE(finished);
}

TEST(CaptureDeviceStop, CallbackExceptionsStayOnTheCaptureThread) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(nv12_camera());
    std::atomic<int> calls{0};
    VideoCaptureDeviceV4L2 device(vnt::open_video_capture_device(0));
    ASSERT_EQ(device.Init(), 0);
    device.SetCallback([&](std::shared_ptr<ScopedBufferLock>) {
        ++calls;
        // An exception leaving a std::thread's function ends the process, so it has to be caught
        // before that. Further calls show that the loop carries on after a throw.
        throw std::runtime_error("consumer failed");
    });
    VideoPixelFormat format = PIXEL_FORMAT_NV12;
    ASSERT_EQ(device.AllocateAndStart(64, 48, 30, format), 0);
    // Polls for up to 3 seconds, and the check below decides whether enough calls came.
    for (int i = 0; i < 300 && calls < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(calls, 3);
    EXPECT_EQ(device.Stop(), 0);
}

TEST(CaptureDeviceStop, LostDeviceEndsCaptureAndStopReportsIt) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(nv12_camera());
    frame_sink sink;
    sink.keep = false;
    auto started = start(64, 48, &sink);
    ASSERT_EQ(started.result, 0);
    ASSERT_TRUE(sink.wait_for(1));
    fake->unplug(path);
    // The loss is noticed on the capture side some time after the unplug, so the test waits for
    // the error to be recorded before calling Stop.
    for (int i = 0; i < 300 && started.device->capture_error() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(started.device->capture_error(), -ENODEV);
    // Stop hands back the error that ended the capture instead of 0.
    EXPECT_EQ(started.device->Stop(), -ENODEV);
}

} // namespace
