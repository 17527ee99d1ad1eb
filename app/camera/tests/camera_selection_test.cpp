/*
 * Drives camera_selection against fake V4L2 devices and checks which camera it ends up with, what
 * it asks of its host and what it logs. The tests make a selection and call start() before any
 * switch_to(). recording_host counts the requests it gets and collects the frames, while lines
 * gathers the log. hold() plays a competing program, so a device can be made busy and freed again
 * in the middle of a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "camera_testing.hpp"
#include "glimmerly/camera/camera_selection.hpp"

namespace {

using glimmerly::test::frame_collector;
using glimmerly::test::lines;
using glimmerly::test::offering;

struct recording_host final : glimmerly::camera_host {
    void stop_player() override {
        // Counted before the throw, so a stop that fails still shows up as a stop that was asked
        // for.
        ++stops;
        if (stop_fails) throw std::runtime_error("player stop failed");
    }
    void resume_player() override { ++resumes; }
    void send_no_camera_to_page() override { ++page_pictures; }
    void send_no_camera_to_virtual_camera() override { ++virtual_camera_frames; }
    glimmerly::camera_frame_callback make_frame_callback() override { return frames.callback(); }

    int stops = 0, resumes = 0, page_pictures = 0, virtual_camera_frames = 0;
    bool stop_fails = false;
    frame_collector frames;
};

// Takes the device's buffer queue, as another program capturing from it would.
std::shared_ptr<vnt::v4l2_handle> hold(const std::string& path) {
    auto holder = vnt::v4l2_handle::open(path);
    v4l2_requestbuffers request{};
    request.count = 2;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // In V4L2 a successful buffer request makes this open handle the owner of the queue, and
    // others get EBUSY. Ownership ends when the handle is closed, so the caller keeps the returned
    // pointer for as long as the device must stay busy.
    EXPECT_EQ(holder->ioctl(VIDIOC_REQBUFS, &request), 0);
    return holder;
}

// Front is /dev/video0 at index 0 and Back is /dev/video1 at index 1. The selection from make()
// works with the host and logs of this object, so a test declares the fixture first and thus
// destroys it last.
struct fixture {
    fixture() {
        fake->add_camera(offering("Front", {{640, 480}}), 0);
        fake->add_camera(offering("Back", {{640, 480}}), 1);
    }
    glimmerly::camera_selection make() {
        return glimmerly::camera_selection(glimmerly::enumerateVideoDevices(), host, log.writer(), log_stream);
    }

    vnt::fake::scoped_backend fake;
    recording_host host;
    lines log;
    std::ostringstream log_stream;
};

struct switch_step {
    const char* what;
    std::string name;
    bool hold_back;       // another program holds "Back" during this step
    int index;            // camera index afterwards
    bool unavailable;     // camera-unavailable flag afterwards
    bool running;         // a camera runs afterwards
    int stops, resumes;   // player calls during the step
    int no_camera_frames; // no-camera pictures to the page and frames to the virtual camera during the step
    size_t log_lines;     // lines logged during the step
};

TEST(CameraSwitch, FollowsThePageThroughSameUnknownBusyAndFreedDevices) {
    fixture f;
    auto selection = f.make();
    selection.start();
    ASSERT_TRUE(selection.camera());
    // The device list (2 lines), the switch (3), the check (5) and for a new camera 3 more.
    const size_t busy = 10, started = 13;
    // The rows are one story, not separate cases: each step starts from the state the one before
    // it left. A resume is expected only where a new camera starts, while a busy device costs a
    // stop and a no-camera picture on the repeated attempt too.
    const std::vector<switch_step> steps = {
        {"empty name", "", false, 0, false, true, 0, 0, 0, 0},
        {"the device that runs", "Front", false, 0, false, true, 0, 0, 0, 2},
        {"an unknown name", "Side", false, 0, false, true, 0, 0, 0, 2},
        {"a busy device", "Back", true, 1, true, false, 1, 0, 1, busy},
        {"the busy device again", "Back", true, 1, true, false, 1, 0, 1, busy},
        {"the device once free", "Back", false, 1, false, true, 1, 1, 0, started},
        {"the running device again", "Back", false, 1, false, true, 0, 0, 0, 2},
        {"back to the first", "Front", false, 0, false, true, 1, 1, 0, started},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Lives for one step only, so Back is released before the step that expects it to be free.
        std::shared_ptr<vnt::v4l2_handle> holder;
        if (step.hold_back) holder = hold("/dev/video1");
        const int stops = f.host.stops, resumes = f.host.resumes, pages = f.host.page_pictures;
        const int virtual_frames = f.host.virtual_camera_frames;
        const size_t logged = f.log.text.size();
        const auto previous_camera = selection.camera();

        selection.switch_to(step.name);

        EXPECT_EQ(selection.camera_index(), step.index);
        EXPECT_EQ(selection.camera_unavailable(), step.unavailable);
        EXPECT_EQ(bool(selection.camera()), step.running);
        EXPECT_EQ(f.host.stops - stops, step.stops);
        EXPECT_EQ(f.host.resumes - resumes, step.resumes);
        EXPECT_EQ(f.host.page_pictures - pages, step.no_camera_frames);
        EXPECT_EQ(f.host.virtual_camera_frames - virtual_frames, step.no_camera_frames);
        EXPECT_EQ(f.log.text.size() - logged, step.log_lines);
        // Where no stop is expected the request changes nothing, so the very same camera must
        // still be there, not a fresh one on the same device.
        if (step.stops == 0) {
            EXPECT_EQ(selection.camera(), previous_camera) << "the camera was replaced";
        }
    }
    // The last camera delivers frames.
    const size_t frames = f.host.frames.frames();
    EXPECT_TRUE(f.host.frames.wait_for(frames + 2));
}

TEST(CameraSwitch, LogsTheDeviceListTheIndicesAndTheNewCamera) {
    fixture f;
    auto selection = f.make();
    selection.start();
    const size_t logged = f.log.text.size();
    selection.switch_to("Back");
    const std::vector<std::string> tail(f.log.text.begin() + std::ptrdiff_t(logged), f.log.text.end());
    EXPECT_THAT(tail, testing::ElementsAre("Front", "Back", "new camera index: 1", "camera index: 0",
                                           "camera name: Back", "check cam access", "checking camera: 1",
                                           "camera opened", "releasing camera...", "camera released", "reseting",
                                           "attempting to create camera device...", "camera device created"));
    // The size message goes to the stream handed to make(), not to the log lines.
    EXPECT_THAT(f.log_stream.str(), testing::HasSubstr("Selected VGA camera processing resolution"));
}

TEST(CameraSwitch, APlayerThatFailsToStopKeepsTheOldCameraUntilTheNewOneReplacesIt) {
    fixture f;
    auto selection = f.make();
    selection.start();
    // Stays set for the whole test, so the second switch below also has to succeed in spite of a
    // failing stop.
    f.host.stop_fails = true;
    auto holder = hold("/dev/video1");
    selection.switch_to("Back");
    EXPECT_THAT(f.log.text, testing::Contains("player stop failed"));
    EXPECT_THAT(f.log.text, testing::Contains("error stopping: Back"));
    EXPECT_TRUE(selection.camera()) << "the old camera keeps running";
    // The flag speaks of the chosen device, Back, which is held, so it is set even though Front is
    // still capturing.
    EXPECT_TRUE(selection.camera_unavailable());
    holder.reset();
    selection.switch_to("Back");
    ASSERT_TRUE(selection.camera());
    EXPECT_FALSE(selection.camera_unavailable());
    EXPECT_EQ(f.fake->statistics("/dev/video0").streaming, false);
    EXPECT_TRUE(f.fake->statistics("/dev/video1").streaming);
}

TEST(CameraStart, ABusyFirstDeviceSendsTheNoCameraFrameAndStartsNoCapture) {
    fixture f;
    auto holder = hold("/dev/video0");
    auto selection = f.make();
    selection.start();
    EXPECT_FALSE(selection.camera());
    EXPECT_TRUE(selection.camera_unavailable());
    // At start a busy device sends one frame to the virtual camera and nothing to the page,
    // whereas a busy device in switch_to() is reported to both.
    EXPECT_EQ(f.host.virtual_camera_frames, 1);
    EXPECT_EQ(f.host.page_pictures, 0);
    EXPECT_EQ(f.log.text.back(), "first check isCameraBusy: 1");

    // Choosing it again once it is free starts it.
    holder.reset();
    // Front is the index already selected, yet the call is not skipped, because no camera is
    // running.
    selection.switch_to("Front");
    EXPECT_TRUE(selection.camera());
    EXPECT_FALSE(selection.camera_unavailable());
}

TEST(CameraStart, AFreeFirstDeviceStartsCapture) {
    fixture f;
    auto selection = f.make();
    selection.start();
    EXPECT_TRUE(selection.camera());
    EXPECT_FALSE(selection.camera_unavailable());
    EXPECT_THAT(f.log.text, testing::IsSupersetOf({"camera is not busy", "attempting to create camera device...",
                                                   "camera device created"}));
    EXPECT_TRUE(f.host.frames.wait_for(1));
}

TEST(CameraStart, NoCamerasAtAllMeansNoCamera) {
    vnt::fake::scoped_backend fake;
    recording_host host;
    lines log;
    std::ostringstream log_stream;
    // Built by hand, since the fixture would add two cameras. With an empty list switch_to() finds
    // no such name and leaves the player alone.
    glimmerly::camera_selection selection({}, host, log.writer(), log_stream);
    selection.start();
    EXPECT_TRUE(selection.camera_unavailable());
    EXPECT_EQ(host.virtual_camera_frames, 1);
    selection.switch_to("Front");
    EXPECT_EQ(host.stops, 0);
}

} // namespace
