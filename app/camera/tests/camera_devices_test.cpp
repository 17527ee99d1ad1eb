/*
 * Checks the naming, listing and availability functions against fake V4L2 devices instead of real
 * hardware. The name tests call the functions directly; the device tests first set up a
 * `scoped_backend`, add nodes at chosen numbers and then enumerate. Expected log lines are
 * compared word for word, so changing a message in the code means changing it here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "camera_testing.hpp"
#include "glimmerly/camera/camera_devices.hpp"

namespace {

using glimmerly::test::lines;
using glimmerly::test::offering;
using testing::ElementsAre;

struct unique_case {
    std::vector<std::string> names;
    std::vector<std::string> expected;
};

TEST(CameraNames, LaterEntriesOfANameGetTwoDigitCounts) {
    // Eleven equal names reach the point where zero padding ends: the tenth entry is "N_09" and
    // the eleventh "N_10".
    std::vector<std::string> eleven(11, "N");
    std::vector<std::string> eleven_expected = {"N"};
    for (int i = 1; i <= 10; ++i) eleven_expected.push_back(i < 10 ? "N_0" + std::to_string(i) : "N_10");
    // Interleaved names are counted separately, and a difference in case or a trailing space makes
    // a different name.
    const std::vector<unique_case> cases = {
        {{}, {}},
        {{"N", "N", "N"}, {"N", "N_01", "N_02"}},
        {eleven, eleven_expected},
        {{"A", "B", "A", "B", "A"}, {"A", "B", "A_01", "B_01", "A_02"}},
        {{"Cam", "cam", "Cam "}, {"Cam", "cam", "Cam "}},
    };
    for (const auto& c : cases) {
        auto names = c.names;
        glimmerly::make_names_unique(names);
        EXPECT_EQ(names, c.expected);
    }
}

// One invalid byte costs a name its punctuation as well: the Latin-1 name loses its brackets and
// hyphen, while the same text in valid UTF-8 keeps them. Replacement goes byte by byte, so the two
// bytes of the truncated character become two spaces after the existing one.
TEST(CameraNames, NamesThatAreNotUtf8AreCleanedAndKeepTheirPlaceAndLength) {
    const std::string latin1 = "Cam\xE9ra [HD-1]";
    const std::string utf8 = "Cam\xC3\xA9ra [HD-1]";
    const std::string truncated = "Webcam \xE2\x82";
    const auto cleaned = glimmerly::clean_names({latin1, utf8, "Plain Cam 2", truncated});
    EXPECT_THAT(cleaned, ElementsAre("Cam ra  HD 1 ", utf8, "Plain Cam 2", "Webcam   "));
    EXPECT_EQ(cleaned[0].size(), latin1.size());
    EXPECT_NO_THROW((void)nlohmann::json(cleaned).dump());
}

// The metadata node at 1 and the output node at 3 must be left out, so list positions 1 and 2
// belong to /dev/video2 and /dev/video4. The first list of names in the log still shows the raw
// byte, because it is written before cleaning.
TEST(CameraDevices, ListLogsEachStageAndGivesUniqueCleanNamesWithTheirNodes) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(offering("N", {{640, 480}}), 0);
    fake->add_metadata_node("N", 1);
    fake->add_camera(offering("N", {{640, 480}}), 2);
    fake->add_output_node("Dummy video device", 3);
    fake->add_camera(offering("Cam\xE9ra", {{640, 480}}), 4);
    lines log;
    const auto devices = glimmerly::list_camera_devices(log.writer());
    EXPECT_THAT(glimmerly::names_of(devices), ElementsAre("N", "N_01", "Cam ra"));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].path, "/dev/video2");
    EXPECT_EQ(devices[2].path, "/dev/video4");
    EXPECT_THAT(log.text, ElementsAre("finding video devices...", "video devices found: 3",
                                      "video devices found: N, N_01, Cam\xE9ra, ", "cleaning camera devices...",
                                      "clean video devices found: N, N_01, Cam ra, ", "camera devices cleaned"));
}

TEST(CameraDevices, TheVirtualCamerasOwnLoopbackNodeIsNotListedAndIndicesFollowTheList) {
    vnt::fake::scoped_backend fake;
    // A v4l2loopback node reports capture once the virtual camera holds it as its writer.
    fake->add_camera(offering("Glimmerly", {{1920, 1080}}), 0);
    fake->add_camera(offering("Webcam", {{640, 480}}), 1);
    // Without an own output node to leave out, both nodes are listed.
    EXPECT_EQ(glimmerly::enumerateVideoDevices().size(), 2u);
    const auto devices = glimmerly::enumerateVideoDevices("/dev/video0");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Webcam");

    // Position 0 of the list is the webcam, the engine's camera 1.
    EXPECT_EQ(glimmerly::engine_index_of(devices[0].path), 1u);
    lines log;
    EXPECT_TRUE(glimmerly::is_camera_available(devices, 0, log.writer()));
    EXPECT_THAT(log.text, ElementsAre("check cam access", "checking camera: 0", "camera opened", "releasing camera...",
                                      "camera released"));
}

TEST(CameraDevices, CheckReportsAbsentAndHeldDevicesAsUnavailable) {
    vnt::fake::scoped_backend fake;
    fake->add_camera(offering("Webcam", {{640, 480}}), 0);
    const auto devices = glimmerly::enumerateVideoDevices();
    lines log;
    // The list has one entry, so position 1 is past its end.
    EXPECT_FALSE(glimmerly::is_camera_available(devices, 1, log.writer()));
    // Index 2 is the result line, after the two lines that open the check.
    EXPECT_EQ(log.text.at(2), "Error opening the camera!");

    // Another program owns the buffer queue.
    auto holder = vnt::v4l2_handle::open("/dev/video0");
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // In V4L2, requesting buffers makes this handle the owner of the queue; merely opening the
    // node would not keep others from capturing.
    ASSERT_EQ(holder->ioctl(VIDIOC_REQBUFS, &request), 0);
    EXPECT_FALSE(glimmerly::is_camera_available(devices, 0, log.writer()));
    // Closing the handle gives the queue up, so the same list entry becomes available again.
    holder.reset();
    EXPECT_TRUE(glimmerly::is_camera_available(devices, 0, log.writer()));

    // The list is a snapshot and still names the node; the check fails because the path is missing
    // from the fresh enumeration.
    fake->unplug("/dev/video0");
    EXPECT_FALSE(glimmerly::is_camera_available(devices, 0, log.writer()));
}

} // namespace
