/*
 * Exercises the virtual camera's two outputs: a file sink, which keeps the latest frame and can
 * write a raw or Y4M stream, and a v4l2loopback node played by a fake V4L2 backend. Tests send
 * packed blue-green-red frames, then read the bytes back from the stream file or from the fake.
 * Where a stream is read, the sink lives in an inner block so that it is destroyed, and has
 * finished writing, first. Frames with a known fill make lost, torn, reordered and repeated frames
 * visible.
 */
#include <linux/videodev2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "glimmerly/platform/virtual_camera.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The first operand is widened so the product is computed as size_t: 1920 * 1080 * 3 = 6,220,800
// bytes.
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

// Byte order is blue, green, red, so solid(0, 0, 255) is a red frame.
std::vector<uint8_t> solid(uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> frame(kFrameBytes);
    for (size_t i = 0; i < kFrameBytes; i += 3) {
        frame[i] = blue;
        frame[i + 1] = green;
        frame[i + 2] = red;
    }
    return frame;
}

// A frame whose every byte tells which frame it is.
std::vector<uint8_t> numbered(int n) { return std::vector<uint8_t>(kFrameBytes, uint8_t(n)); }

struct log_lines {
    std::vector<std::string> lines;
    // The returned function captures this object's address, so the object must outlive everything
    // that may still log through it and must not be moved meanwhile.
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(FileSink, RawStreamHoldsExactlyTheFramesSentInOrder) {
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    settings.stream_path = dir / "camera.bgr";
    {
        auto camera = glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, settings);
        EXPECT_EQ(camera->description(), "file sink");
        // The temporary vector lives until the end of this statement, so its pointer is good for
        // the call and no longer.
        for (int n = 1; n <= 6; ++n) camera->send_frame(numbered(n).data());
    }
    const std::string stream = vnt::test::read_file(settings.stream_path);
    ASSERT_EQ(stream.size(), 6 * kFrameBytes);
    for (int n = 1; n <= 6; ++n) {
        // Frame numbers start at 1, so frame n begins n - 1 whole frames into the file.
        const auto* frame = reinterpret_cast<const uint8_t*>(stream.data()) + (n - 1) * kFrameBytes;
        EXPECT_EQ(frame[0], n);
        EXPECT_EQ(frame[kFrameBytes - 1], n);
        // The end bytes alone would miss a frame mixed with another in the middle; counting covers
        // the whole of it.
        EXPECT_EQ(std::count(frame, frame + kFrameBytes, uint8_t(n)), std::ptrdiff_t(kFrameBytes)) << n;
    }
}

TEST(FileSink, Y4mStreamHasItsHeaderAndOne420FramePerSend) {
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    settings.stream_path = dir / "camera.y4m";
    {
        auto camera = glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, settings);
        camera->send_frame(solid(0, 0, 0).data());
        camera->send_frame(solid(255, 255, 255).data());
        camera->send_frame(solid(0, 0, 255).data());
    }
    const std::string stream = vnt::test::read_file(settings.stream_path);
    const std::string header = "YUV4MPEG2 W1920 H1080 F30:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(stream.compare(0, header.size(), header), 0) << stream.substr(0, 60);
    // 4:2:0 stores full-size luma and two chroma planes of a quarter size each, 1.5 bytes a pixel:
    // 3,110,400 here.
    const size_t frame_bytes = size_t(kWidth) * kHeight * 3 / 2;
    // The sink keeps the stream at 30 frames a second: where a send comes late (a slow or busy
    // machine), the last frame is written again in between. Each sent frame appears, in order.
    ASSERT_EQ((stream.size() - header.size()) % (6 + frame_bytes), 0u);
    // The 6 is the length of the FRAME marker with its newline, which precedes each picture.
    const size_t frames = (stream.size() - header.size()) / (6 + frame_bytes);
    ASSERT_GE(frames, 3u);
    const uint8_t expected_luma[] = {16, 235, 82}; // black, white, red (BT.601 video range)
    const uint8_t expected_v[] = {128, 128, 240};
    // Index of the last sent frame recognised in the stream; -1 until the black one turns up.
    int sent = -1;
    for (size_t i = 0; i < frames; ++i) {
        const size_t start = header.size() + i * (6 + frame_bytes);
        EXPECT_EQ(stream.substr(start, 6), "FRAME\n");
        const auto* y = reinterpret_cast<const uint8_t*>(stream.data()) + start + 6;
        // The V plane follows w*h bytes of luma and w*h/4 bytes of U, hence 5/4.
        const auto* v = y + size_t(kWidth) * kHeight * 5 / 4;
        // Moves on only when the luma matches the next expected frame, so repeats leave the index
        // alone. With sent at 0, a luma of 235 moves it to 1; a second 235 is not near 82 and it
        // stays at 1. The sent < 2 test comes first to keep the index inside the three-entry
        // tables.
        if (sent < 2 && std::abs(int(y[12345]) - expected_luma[sent + 1]) <= 2) ++sent;
        ASSERT_GE(sent, 0) << "frame " << i;
        EXPECT_NEAR(y[12345], expected_luma[sent], 2) << i;
        EXPECT_NEAR(v[777], expected_v[sent], 2) << i;
    }
    // Ending at 2 proves that the last frame arrived and that none before it was skipped.
    EXPECT_EQ(sent, 2);
}

TEST(FileSink, Y4mStreamOfAnOddSizeHasChromaRoundedUp) {
    // 5x3: chroma planes of 3x2, as Y4M readers expect; the last column and row are covered.
    constexpr int width = 5, height = 3;
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    settings.stream_path = dir / "odd.y4m";
    {
        auto camera = glimmerly::create_virtual_camera(width, height, 30.0, settings);
        std::vector<uint8_t> red(size_t(width) * height * 3);
        for (size_t i = 0; i < red.size(); i += 3) red[i + 2] = 255;
        camera->send_frame(red.data());
        camera->send_frame(red.data());
    }
    const std::string stream = vnt::test::read_file(settings.stream_path);
    const std::string header = "YUV4MPEG2 W5 H3 F30:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(stream.compare(0, header.size(), header), 0);
    // Half of 5 rounds up to 3 and half of 3 to 2, giving 6 bytes a plane. A frame then takes 6 +
    // 15 + 12 = 33 bytes.
    const size_t luma = size_t(width) * height, chroma = 3 * 2;
    ASSERT_EQ(stream.size(), header.size() + 2 * (6 + luma + 2 * chroma));
    const auto* v = reinterpret_cast<const uint8_t*>(stream.data()) + header.size() + 6 + luma + chroma;
    for (size_t i = 0; i < chroma; ++i) EXPECT_NEAR(v[i], 240, 2) << i;
    // The second marker must follow the first V plane directly; planes rounded down would shift
    // it.
    EXPECT_EQ(stream.substr(header.size() + 6 + luma + 2 * chroma, 6), "FRAME\n");
}

TEST(FileSink, KeepsACopyOfTheLatestFrame) {
    glimmerly::file_sink sink(kWidth, kHeight, 30.0, {});
    // Before the first send the result is empty, not a blank frame.
    EXPECT_FALSE(sink.latest_frame());
    auto frame = numbered(4);
    sink.send_frame(frame.data());
    frame.assign(frame.size(), 9); // the caller's buffer is valid only during the call
    auto latest = sink.latest_frame();
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->size(), kFrameBytes);
    EXPECT_EQ((*latest)[0], 4);
    EXPECT_EQ((*latest)[kFrameBytes - 1], 4);
}

TEST(FileSink, FramesFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    settings.stream_path = dir / "camera.bgr";
    {
        glimmerly::file_sink sink(kWidth, kHeight, 30.0, settings);
        // The two threads use separate number ranges, so any byte of a frame tells who sent it.
        std::thread render([&] {
            for (int n = 1; n <= 3; ++n) sink.send_frame(numbered(n).data());
        });
        std::thread ui([&] {
            for (int n = 101; n <= 103; ++n) sink.send_frame(numbered(n).data());
        });
        // Both threads hold the sink by reference and must end before the block destroys it.
        // Destroying a std::thread that is still joinable would also terminate the program.
        render.join();
        ui.join();
    }
    const std::string stream = vnt::test::read_file(settings.stream_path);
    ASSERT_EQ(stream.size() % kFrameBytes, 0u);
    std::vector<int> order;
    for (size_t offset = 0; offset < stream.size(); offset += kFrameBytes) {
        const auto* frame = reinterpret_cast<const uint8_t*>(stream.data()) + offset;
        ASSERT_EQ(std::count(frame, frame + kFrameBytes, frame[0]), std::ptrdiff_t(kFrameBytes)) << "torn frame";
        order.push_back(frame[0]);
    }
    // The stream keeps up with six frames, so none is dropped.
    ASSERT_EQ(order.size(), 6u);
    std::vector<int> render, ui;
    // Splits the stream by sender while keeping relative order. How the threads interleave is left
    // open: 1, 101, 102, 2, 3, 103 passes.
    for (int n : order) (n > 100 ? ui : render).push_back(n);
    EXPECT_THAT(render, ::testing::ElementsAre(1, 2, 3));
    EXPECT_THAT(ui, ::testing::ElementsAre(101, 102, 103));
}

// A stream that cannot be written is a start-up error: frames are never silently lost.
TEST(FileSink, AnUnwritableStreamIsRefusedWithItsPath) {
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    // The folder in between is not created, so the file cannot be opened.
    settings.stream_path = dir / "missing" / "camera.bgr";
    try {
        glimmerly::file_sink sink(kWidth, kHeight, 30.0, settings);
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("GLIMMERLY_VIRTUAL_CAMERA_STREAM"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("camera.bgr"));
    }
}

// A renderer that manages 10 frames a second: the Y4M stream still says 30 and holds 30 frames for
// every second of wall time, the new frames in order between repeats of the one before.
TEST(FileSink, Y4mStreamKeepsItsDeclaredRateWhenFramesComeSlower) {
    constexpr int width = 64, height = 36;
    vnt::test::temp_dir dir;
    glimmerly::virtual_camera_settings settings;
    settings.stream_path = dir / "slow.y4m";
    std::chrono::duration<double> elapsed{};
    uint64_t repeated = 0;
    {
        glimmerly::file_sink sink(width, height, 30.0, settings);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= 20; ++n) {
            // Fills run from 10 to 200, far enough apart that each grey keeps its own luma after
            // conversion to video range, and rising so that order can be checked by sorting.
            std::vector<uint8_t> frame(size_t(width) * height * 3, uint8_t(n * 10));
            sink.send_frame(frame.data());
            // Deadlines count from the start, so oversleeping in one round does not add up over
            // the twenty; the loop ends after about 2 seconds.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * n));
        }
        elapsed = std::chrono::steady_clock::now() - start;
        repeated = sink.repeated_frames();
    }
    const std::string stream = vnt::test::read_file(settings.stream_path);
    const std::string header = "YUV4MPEG2 W64 H36 F30:1 Ip A1:1 C420jpeg\n";
    ASSERT_EQ(stream.compare(0, header.size(), header), 0);
    // 6 + 64 * 36 + 2 * 32 * 18 = 3462 bytes a frame.
    const size_t frame_bytes = 6 + size_t(width) * height + 2 * size_t(width / 2) * (height / 2);
    ASSERT_EQ((stream.size() - header.size()) % frame_bytes, 0u);
    const size_t frames = (stream.size() - header.size()) / frame_bytes;
    EXPECT_NEAR(double(frames), 30.0 * elapsed.count(), 3.0) << frames << " frames in " << elapsed.count() << " s";
    // The count is read just before the sink stops: one more repeat may fall due in between.
    EXPECT_GE(frames, 20 + repeated);
    EXPECT_LE(frames, 21 + repeated);
    // The luma of every frame, in order: each new frame once, repeats of it after it, none lost.
    std::vector<int> distinct;
    for (size_t i = 0; i < frames; ++i) {
        // Skips the marker and samples one luma pixel. The cast matters where char is signed: a
        // luma above 127 would turn negative and break the ordering.
        const int luma = uint8_t(stream[header.size() + i * frame_bytes + 6 + 100]);
        // Adds a value only when it changes, so a run of repeats collapses into one entry.
        if (distinct.empty() || distinct.back() != luma) distinct.push_back(luma);
    }
    ASSERT_EQ(distinct.size(), 20u);
    EXPECT_TRUE(std::is_sorted(distinct.begin(), distinct.end()));
}

// A capture-only device, which must not be taken for an output.
vnt::fake::camera some_camera() {
    vnt::fake::camera spec;
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}};
    return spec;
}

TEST(V4l2LoopbackSink, FoundAmongOtherNodesAndFedYuyvFrames) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(some_camera());
    fake->add_metadata_node("meta");
    const auto loopback = fake->add_output_node("Dummy video device (0x0000)");
    EXPECT_EQ(glimmerly::find_v4l2_loopback_device(), loopback);

    {
        auto camera = glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, {});
        EXPECT_EQ(camera->description(), "v4l2loopback " + loopback);
        camera->send_frame(solid(255, 255, 255).data());
    }
    const auto stats = fake->statistics(loopback);
    EXPECT_EQ(stats.fourcc, uint32_t(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(stats.width, uint32_t(kWidth));
    EXPECT_EQ(stats.height, uint32_t(kHeight));
    const auto frames = fake->written_frames(loopback);
    ASSERT_EQ(frames.size(), 1u);
    // YUYV takes two bytes a pixel, 4,147,200 for this size.
    ASSERT_EQ(frames[0].size(), size_t(kWidth) * kHeight * 2);
    // White: Y 235, U and V 128.
    EXPECT_NEAR(frames[0][0], 235, 2);
    // Two pixels are packed as Y0 U Y1 V, so bytes 1 and 3 are chroma and byte 2 is the second
    // luma.
    EXPECT_NEAR(frames[0][1], 128, 2);
    EXPECT_NEAR(frames[0][3], 128, 2);
}

TEST(V4l2LoopbackSink, ConfiguredNodeWinsOverTheOneFound) {
    vnt::fake::scoped_backend fake;
    // Present so that ignoring the setting would have another node to pick.
    fake->add_output_node("first");
    const auto chosen = fake->add_output_node("second");
    glimmerly::virtual_camera_settings settings;
    settings.device = chosen;
    auto camera = glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, settings);
    EXPECT_EQ(camera->description(), "v4l2loopback " + chosen);
}

TEST(V4l2LoopbackSink, UnusableConfiguredNodeFallsBackToTheFileSink) {
    vnt::fake::scoped_backend fake;
    const auto camera_node = fake->add_camera(some_camera());
    // Two ways to be unusable: a node the fake does not have, and one that exists but only
    // captures.
    for (const std::string& device : {std::string("/dev/video42"), camera_node}) {
        // Declared before the camera and so destroyed after it, because the camera's log function
        // points here.
        log_lines log;
        glimmerly::virtual_camera_settings settings;
        settings.device = device;
        settings.log = log.sink();
        auto camera = glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, settings);
        EXPECT_EQ(camera->description(), "file sink") << device;
        EXPECT_FALSE(log.lines.empty());
    }
}

TEST(V4l2LoopbackSink, NoLoopbackNodeGivesTheFileSink) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(some_camera());
    // Finding nothing is an ordinary result, reported as an empty string.
    EXPECT_EQ(glimmerly::find_v4l2_loopback_device(), "");
    EXPECT_EQ(glimmerly::create_virtual_camera(kWidth, kHeight, 30.0, {})->description(), "file sink");
}

} // namespace
