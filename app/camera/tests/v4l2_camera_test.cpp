/*
 * Runs v4l2_camera on a fake V4L2 backend and checks how it picks a capture size, which lines it
 * writes, how it lends its buffers to a consumer and that its frames come out as NV12. A test
 * typically adds a fake camera, passes a frame_collector's callback to v4l2_camera and waits for a
 * number of frames. Collectors are declared before the camera they serve, because capture may call
 * them until the camera is destroyed. To tell frames apart, some fake cameras fill frame n with
 * the value n + 1.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>

#include "camera_testing.hpp"
#include "glimmerly/camera/camera_devices.hpp"
#include "glimmerly/camera/v4l2_camera.hpp"
#include "vnt/test/allocation_count.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

// Allocations of exactly a 640x480 NV12 frame's size, by this program's operator new (the fake
// driver's own frames, in the capture format, are of other sizes).
[[maybe_unused]] const bool frame_allocations_counted = [] {
    // 640 * 480 * 3 / 2 is 460800 bytes: 307200 of luma and half as much chroma. The predicate is
    // set during static initialisation, so it is in place before the tests run.
    vnt::test::counted_size = [](std::size_t bytes) { return bytes == 640 * 480 * 3 / 2; };
    return true;
}();

} // namespace

namespace {

using glimmerly::test::frame_collector;
using glimmerly::test::offering;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

using glimmerly::capture_size;

struct ladder_case {
    std::vector<std::pair<uint32_t, uint32_t>> offered;
    std::vector<std::string> log;
    const char* selected; // nullptr: none
};

TEST(AppCamera, TriesTheSevenSizesInOrderAndLogsEachAttempt) {
    const std::string einval = "[HR2]: " + std::to_string(-EINVAL);
    // The order tried decides, not the order offered: the second camera lists 640x480 first, but
    // 800x600 is tried earlier, as the fourth size after three refusals. 4K is the seventh and
    // last. The final camera offers only sizes outside the seven, so all attempts fail and one
    // error line follows.
    const std::vector<ladder_case> cases = {
        {{{1280, 720}, {640, 480}}, {"[HR2]: 0", "Selected HD camera processing resolution"}, "HD"},
        {{{640, 480}, {800, 600}},
         {einval, einval, einval, "[HR2]: 0", "Selected SVGA camera processing resolution"},
         "SVGA"},
        {{{3840, 2160}},
         {einval, einval, einval, einval, einval, einval, "[HR2]: 0", "Selected 4K camera processing resolution"},
         "4K"},
        {{{320, 240}, {1280, 800}},
         {einval, einval, einval, einval, einval, einval, einval, "Error selecting camera resolution"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected ? c.selected : "none");
        vnt::fake::scoped_backend fake;
        const auto path = fake->add_camera(offering("Webcam", c.offered));
        std::ostringstream log;
        frame_collector frames;
        // Read again after the camera is gone, so selected_size() must point to something that
        // outlives the camera.
        const capture_size* selected = nullptr;
        bool streaming = false, owned = false, delivered = false;
        std::string out;
        {
            // Standard output holds the test's own messages too: what it checks is read afterwards.
            vnt::test::capture_stdout captured;
            {
                glimmerly::v4l2_camera camera(frames.callback(), {"Webcam", path}, log);
                selected = camera.selected_size();
                // Without a size no frame will come, and waiting would last until the collector's
                // 20-second limit.
                delivered = !selected || frames.wait_for(2);
                streaming = fake->statistics(path).streaming;
                owned = fake->statistics(path).owned;
            }
            out = captured.text();
        }
        EXPECT_EQ(lines_of(log.str()), c.log);
        // These two results go to standard output in every case, even without a usable size; the
        // results of the size attempts go to the log stream.
        EXPECT_EQ(lines_of(out), (std::vector<std::string>{"[HR]: 0", "[HR]: 0"}));
        if (c.selected) {
            ASSERT_NE(selected, nullptr);
            EXPECT_STREQ(selected->name, c.selected);
            EXPECT_TRUE(delivered);
            EXPECT_TRUE(streaming);
        } else {
            EXPECT_EQ(selected, nullptr);
            EXPECT_FALSE(owned);
            EXPECT_EQ(frames.frames(), 0u);
        }
        // Released: another program may take the device now.
        EXPECT_FALSE(fake->statistics(path).owned);
    }
}

TEST(AppCamera, ADeviceThatCannotBeOpenedFailsToInit) {
    vnt::fake::scoped_backend fake;
    // The node at /dev/video0 exists but is a metadata node, so setting it up for capture ends in
    // ENODEV at the first step and only one result line is printed.
    fake->add_metadata_node("Metadata", 0);
    std::ostringstream log;
    frame_collector frames;
    std::string error, out;
    {
        vnt::test::capture_stdout captured;
        try {
            glimmerly::v4l2_camera camera(frames.callback(), {"Gone", "/dev/video0"}, log);
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        out = captured.text();
    }
    EXPECT_THAT(error, testing::HasSubstr("Failed to init camera"));
    EXPECT_EQ(log.str(), "Failed to init camera\n");
    EXPECT_EQ(lines_of(out), (std::vector<std::string>{"[HR]: " + std::to_string(-ENODEV)}));
}

// Every byte of frame n is n + 1 (NV12, packed rows): the frames tell which one they are.
vnt::fake::camera numbered_nv12() {
    auto offered = offering("Webcam", {{640, 480}}, V4L2_PIX_FMT_NV12);
    offered.raw = [](uint64_t frame, uint32_t, uint32_t width, uint32_t height, uint32_t) {
        // Width * height of luma plus half of that for the interleaved chroma. The value wraps to
        // 0 at frame 255, which does not matter for the first few frames that the tests keep.
        return std::vector<uint8_t>(size_t(width) * height * 3 / 2, uint8_t(frame + 1));
    };
    return offered;
}

TEST(AppCamera, AConsumerThatKeepsFourFramesDoesNotStopCapture) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(numbered_nv12());
    std::ostringstream log;
    frame_collector frames(4);
    glimmerly::v4l2_camera camera(frames.callback(), {"Webcam", path}, log);
    // Eight more frames after the four kept ones show that capture goes on while those buffers are
    // still out. The lock is taken only after this line, since wait_for() and frames() take the
    // same non-recursive mutex.
    ASSERT_TRUE(frames.wait_for(12)) << "capture stalled at " << frames.frames() << " frames";
    std::lock_guard<std::mutex> guard(frames.lock);
    ASSERT_EQ(frames.kept.size(), 4u);
    for (size_t i = 0; i < frames.kept.size(); ++i) {
        // Kept frames are intact: a buffer lent to the consumer is not filled again.
        const auto& image = frames.kept[i].get_data<vnt::yuv_image_t>();
        EXPECT_EQ(image.get_format().width, 640u);
        EXPECT_EQ(image.y_pixel_at(0, 0), uint8_t(i + 1));
        EXPECT_EQ(image.y_pixel_at(639, 479), uint8_t(i + 1));
        // Chroma has half the size both ways, 320x240, so this is its last sample.
        EXPECT_EQ(image.u_pixel_at(319, 239), uint8_t(i + 1));
        EXPECT_EQ(image.get_yuv_format().format, vnt::yuv_format::nv12);
        EXPECT_TRUE(image.get_format().require_mirroring);
    }
}

TEST(AppCamera, FramesStillHeldOutliveTheCameraAndGiveTheirBuffersBackAfterwards) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(numbered_nv12());
    std::ostringstream log;
    frame_collector frames(2);
    {
        glimmerly::v4l2_camera camera(frames.callback(), {"Webcam", path}, log);
        ASSERT_TRUE(frames.wait_for(2));
    }
    const auto& image = frames.kept[1].get_data<vnt::yuv_image_t>();
    // The second frame carries 1 + 1 = 2 and is read from a buffer whose camera is already
    // destroyed.
    EXPECT_EQ(image.y_pixel_at(10, 10), 2);
    EXPECT_GT(fake->statistics(path).mapped_buffers, 0);
    // Dropping the last holders must unmap the buffers. image refers into kept, so it is not to be
    // used after this.
    frames.kept.clear();
    EXPECT_EQ(fake->statistics(path).mapped_buffers, 0);
    EXPECT_FALSE(fake->statistics(path).owned);
}

// A camera whose frames are converted (YUYV, every byte of frame n is n + 1) fills buffers kept
// from the first frames: no frame-sized allocation after them, and a frame the consumer still
// holds is never filled again.
TEST(AppCamera, ConvertedFramesReuseTheirBuffersOnceNoFrameHoldsThem) {
    vnt::fake::scoped_backend fake;
    auto offered = offering("Webcam", {{640, 480}}, V4L2_PIX_FMT_YUYV);
    offered.raw = [](uint64_t frame, uint32_t, uint32_t, uint32_t height, uint32_t bytes_per_line) {
        return std::vector<uint8_t>(size_t(bytes_per_line) * height, uint8_t(frame + 1));
    };
    const auto path = fake->add_camera(offered);
    std::ostringstream log;
    frame_collector frames(2);
    glimmerly::v4l2_camera camera(frames.callback(), {"Webcam", path}, log);
    // Eight frames give the camera time to build up its set of buffers, including two for the
    // frames the collector keeps. The 32 frames after them must then not add a single allocation
    // of the counted size.
    ASSERT_TRUE(frames.wait_for(8));
    const long after_warm_up = vnt::test::counted_allocations.load();
    ASSERT_TRUE(frames.wait_for(40));
    EXPECT_EQ(vnt::test::counted_allocations.load(), after_warm_up);
    std::lock_guard<std::mutex> guard(frames.lock);
    ASSERT_EQ(frames.kept.size(), 2u);
    for (size_t i = 0; i < frames.kept.size(); ++i) {
        const auto& image = frames.kept[i].get_data<vnt::yuv_image_t>();
        EXPECT_EQ(image.y_pixel_at(0, 0), uint8_t(i + 1));
        EXPECT_EQ(image.y_pixel_at(639, 479), uint8_t(i + 1));
        EXPECT_EQ(image.u_pixel_at(319, 239), uint8_t(i + 1));
    }
}

struct format_case {
    const char* name;
    uint32_t fourcc;
    uint32_t row_padding;
};

TEST(AppCamera, EveryCaptureFormatArrivesAsPackedNv12OfThePicture) {
    vnt::test::temp_dir dir;
    const auto path = (dir / "red.png").string();
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255))));
    const std::vector<format_case> cases = {
        {"NV12", V4L2_PIX_FMT_NV12, 0},   {"NV12 with padded rows", V4L2_PIX_FMT_NV12, 64},
        {"YUYV", V4L2_PIX_FMT_YUYV, 0},   {"YUYV with padded rows", V4L2_PIX_FMT_YUYV, 32},
        {"UYVY", V4L2_PIX_FMT_UYVY, 0},   {"I420", V4L2_PIX_FMT_YUV420, 0},
        {"YV12", V4L2_PIX_FMT_YVU420, 0}, {"MJPEG", V4L2_PIX_FMT_MJPEG, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vnt::fake::scoped_backend fake;
        auto offered = offering("Webcam", {{640, 480}}, c.fourcc);
        // offering() sets up exactly one format, hence index 0. Padding makes a row longer than
        // the picture is wide, so a conversion that ignored the row length would come out skewed.
        offered.formats[0].row_padding = c.row_padding;
        offered.file = path;
        const auto node = fake->add_camera(offered);
        std::ostringstream log;
        frame_collector frames(1);
        {
            glimmerly::v4l2_camera camera(frames.callback(), {"Webcam", node}, log);
            ASSERT_TRUE(frames.wait_for(1));
        }
        const auto& image = frames.kept.at(0).get_data<vnt::yuv_image_t>();
        EXPECT_EQ(image.get_yuv_format().format, vnt::yuv_format::nv12);
        EXPECT_EQ(image.get_format().width, 640u);
        EXPECT_EQ(image.get_format().height, 480u);
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{639u, 479u}, std::pair{320u, 200u}}) {
            EXPECT_NEAR(image.y_pixel_at(x, y), 79, 6) << x << "," << y;
            // Red has high V and low U, so swapped chroma planes are noticed: I420 stores U before
            // V, and YV12 the other way round.
            EXPECT_GT(image.v_pixel_at(x, y), 200) << x << "," << y;
            EXPECT_LT(image.u_pixel_at(x, y), 110) << x << "," << y;
        }
    }
}

} // namespace
