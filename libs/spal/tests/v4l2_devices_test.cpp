/*
 * Tests listing, opening and probing of capture devices on a fake set of video nodes. All three
 * operations share one numbering: capture nodes are counted from 0 in order of node number, and
 * metadata and output nodes take no index. Each test creates the fake first and adds its nodes
 * before calling the functions.
 */
#include <linux/videodev2.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "vnt/spal/camera/camera_device.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"
#include "vnt/spal/camera/v4l2_devices.hpp"

namespace {

using ::testing::ElementsAre;

// Only the name varies between these cameras, since the tests tell devices apart by name or path.
vnt::fake::camera yuyv_camera(std::string name) {
    vnt::fake::camera spec;
    spec.name = std::move(name);
    spec.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}};
    return spec;
}

std::vector<std::string> names(const std::vector<vnt::video_capture_device>& devices) {
    std::vector<std::string> result;
    for (const auto& device : devices) result.push_back(device.name);
    return result;
}

TEST(VideoCaptureDevices, OrderedByNodeNumberWithoutMetadataAndOutputNodes) {
    vnt::fake::scoped_backend fake;
    // The nodes are added out of order on purpose. Sorting by number gives 2, 10, 11, whereas
    // sorting the paths as text would put video10 and video11 before video2.
    fake->add_camera(yuyv_camera("Ten"), 10);
    fake->add_metadata_node("Two metadata", 3);
    fake->add_camera(yuyv_camera("Two"), 2);
    fake->add_output_node("Loopback", 4);
    fake->add_camera(yuyv_camera("Eleven"), 11);

    const auto devices = vnt::enumerate_video_capture_devices();
    EXPECT_THAT(names(devices), ElementsAre("Two", "Ten", "Eleven"));
    EXPECT_EQ(devices[0].path, "/dev/video2");
    EXPECT_EQ(devices[1].path, "/dev/video10");
    EXPECT_EQ(devices[0].driver, "fake_v4l2");
}

TEST(VideoCaptureDevices, NamesPassThroughByteForByte) {
    vnt::fake::scoped_backend fake;
    const std::string quoted = "Cam \"Pro\" 'HD' \\ ";
    // These bytes are not valid UTF-8, so any re-encoding or escaping of the name would change
    // them.
    const std::string latin1 = std::string("Cam\xE9ra \xFF\x80 [x]");
    fake->add_camera(yuyv_camera(quoted));
    fake->add_camera(yuyv_camera(latin1));
    EXPECT_THAT(names(vnt::enumerate_video_capture_devices()), ElementsAre(quoted, latin1));
}

TEST(VideoCaptureDevices, OpeningUsesTheEnumerationNumbering) {
    vnt::fake::scoped_backend fake;
    fake->add_metadata_node("meta", 0);
    fake->add_camera(yuyv_camera("A"), 1);
    fake->add_output_node("out", 2);
    fake->add_camera(yuyv_camera("B"), 5);

    // Preset to a nonzero value so that the 0 checked below must have been written by the
    // successful open.
    int error = 1;
    auto second = vnt::open_video_capture_device(1, &error);
    ASSERT_TRUE(second);
    EXPECT_EQ(error, 0);
    // Nodes 0 and 2 are skipped in the count, so index 0 is video1 and index 1 is video5. Index 2
    // is then past the end.
    EXPECT_EQ(second->path(), "/dev/video5");
    EXPECT_FALSE(vnt::open_video_capture_device(2, &error));
    EXPECT_EQ(error, -ENODEV);
}

TEST(VideoCaptureDevices, FreeUnlessAnotherCaptureHoldsIt) {
    vnt::fake::scoped_backend fake;
    const auto path = fake->add_camera(yuyv_camera("A"));
    fake->add_camera(yuyv_camera("B"));

    EXPECT_TRUE(vnt::is_video_capture_device_free(0));
    // An absent device counts as not free, so false does not by itself mean that someone is using
    // it.
    EXPECT_FALSE(vnt::is_video_capture_device_free(2)); // absent
    {
        // Init() must succeed before AllocateAndStart(). The inner scope ends the capture by
        // destroying the device, so the probe after it finds the camera free again.
        VideoCaptureDeviceV4L2 device(vnt::open_video_capture_device(0));
        ASSERT_EQ(device.Init(), 0);
        VideoPixelFormat format = PIXEL_FORMAT_NV12;
        ASSERT_EQ(device.AllocateAndStart(640, 480, 30, format), 0);
        EXPECT_FALSE(vnt::is_video_capture_device_free(0));
        EXPECT_TRUE(vnt::is_video_capture_device_free(1));
        // The check itself leaves the running capture alone.
        EXPECT_TRUE(fake->statistics(path).streaming);
    }
    EXPECT_TRUE(vnt::is_video_capture_device_free(0));
    // The check releases everything it opened.
    EXPECT_EQ(fake->statistics(path).open_files, 0);
    // A probe that kept ownership would block the next capture from starting.
    EXPECT_FALSE(fake->statistics(path).owned);
}

TEST(VideoCaptureDevices, NoDevicesGiveAnEmptyList) {
    vnt::fake::scoped_backend fake;
    EXPECT_TRUE(vnt::enumerate_video_capture_devices().empty());
    EXPECT_FALSE(vnt::is_video_capture_device_free(0));
}

} // namespace
