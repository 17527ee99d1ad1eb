/*
 * Checks test_camera::install(), which puts a simulated camera in place of the system's devices
 * for as long as the returned object lives. The settings are judged by what the application's own
 * calls then see: enumerateVideoDevices() for the list, and first_frame() for a picture taken
 * through v4l2_camera. Keywords, picture files and video files are covered, and other text is
 * expected to throw.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <sstream>

#include "camera_testing.hpp"
#include "glimmerly/camera/camera_devices.hpp"
#include "glimmerly/camera/test_camera.hpp"
#include "glimmerly/camera/v4l2_camera.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using glimmerly::test::frame_collector;
using glimmerly::test::offering;

// The first frame of the listed camera, through the application's own capture.
vnt::full_image_t first_frame(const glimmerly::camera_device& device, std::string* log_text) {
    // Both are declared before the camera because it uses them for as long as it lives. The inner
    // block ends the camera first, so log and frames are read when nothing writes to them any
    // more.
    std::ostringstream log;
    frame_collector frames(1);
    {
        glimmerly::v4l2_camera camera(frames.callback(), device, log);
        EXPECT_TRUE(frames.wait_for(1));
    }
    *log_text = log.str();
    return frames.kept.at(0);
}

struct mode_case {
    std::string setting;
    bool real_camera; // the "system" has a camera of its own
    // True for "none" as well: it replaces the system's cameras with an empty list.
    bool installed;   // a test camera takes its place
    std::vector<std::string> names;
};

TEST(TestCamera, EachSettingGivesItsCameras) {
    const std::vector<mode_case> cases = {
        {"", true, false, {"Real Cam"}},
        {"", false, false, {}},
        {"auto", true, false, {"Real Cam"}},
        {"auto", false, true, {"Glimmerly Test Camera"}},
        {"pattern", true, true, {"Glimmerly Test Camera"}},
        {"none", true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.setting + "' with" + (c.real_camera ? "" : "out") + " a real camera");
        // Stands in for the kernel's devices.
        vnt::fake::scoped_backend system;
        // Added before install(), since "auto" depends on the cameras present: with Real Cam it
        // installs nothing, without it the test camera.
        if (c.real_camera) system->add_camera(offering("Real Cam", {{640, 480}}));
        {
            auto test = glimmerly::test_camera::install(c.setting);
            EXPECT_EQ(bool(test), c.installed);
            const auto devices = glimmerly::enumerateVideoDevices();
            EXPECT_EQ(glimmerly::names_of(devices), c.names);
            std::vector<std::string> ignored;
            glimmerly::log_writer log = [&](const std::string& line) { ignored.push_back(line); };
            // Index 0 must be refused when the list is empty.
            EXPECT_EQ(glimmerly::is_camera_available(devices, 0, log), !c.names.empty());
        }
        // Gone with the object: the previous devices are back.
        EXPECT_EQ(glimmerly::enumerateVideoDevices().size(), c.real_camera ? 1u : 0u);
    }
}

TEST(TestCamera, AutoLeavesTheVirtualCamerasOwnNodeOut) {
    vnt::fake::scoped_backend system;
    system->add_camera(offering("Glimmerly", {{1920, 1080}}), 10);
    // The second argument names the virtual camera's node. Leaving that node out of account makes
    // the system look as if it had no camera, so "auto" installs the test camera.
    auto test = glimmerly::test_camera::install("auto", "/dev/video10");
    ASSERT_TRUE(test);
    EXPECT_EQ(glimmerly::names_of(glimmerly::enumerateVideoDevices()),
              std::vector<std::string>{"Glimmerly Test Camera"});
}

TEST(TestCamera, ThePatternCameraCapturesYuyvAt1280x720) {
    auto test = glimmerly::test_camera::install("pattern");
    ASSERT_TRUE(test);
    EXPECT_EQ(test->description(), "test camera: pattern");
    const auto devices = glimmerly::enumerateVideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    std::string log;
    const auto frame = first_frame(devices[0], &log);
    EXPECT_THAT(log, testing::HasSubstr("[HR2]: 0\nSelected HD camera processing resolution\n"));
    const auto& image = frame.get_data<vnt::yuv_image_t>();
    EXPECT_EQ(image.get_format().width, 1280u);
    EXPECT_EQ(image.get_format().height, 720u);
    // The first of the eight bars is white, the last black.
    EXPECT_GT(image.y_pixel_at(40, 100), 230);
    // Eight bars across 1280 pixels are 160 wide each: x = 40 falls in the first (0 to 159) and x
    // = 1240 in the last (1120 to 1279).
    EXPECT_LT(image.y_pixel_at(1240, 100), 25);
}

TEST(TestCamera, APictureFileIsWhatTheCameraShows) {
    vnt::test::temp_dir dir;
    const auto path = (dir / "still.png").string();
    // OpenCV orders the channels blue, green, red, so 255 in the third place is red. 640x360 has
    // the same 16:9 shape as the 1280x720 capture.
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(360, 640, CV_8UC3, cv::Scalar(0, 0, 255)))); // red, half size
    auto test = glimmerly::test_camera::install(path);
    ASSERT_TRUE(test);
    EXPECT_EQ(test->description(), "test camera: " + path);
    const auto devices = glimmerly::enumerateVideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    std::string log;
    const auto frame = first_frame(devices[0], &log);
    const auto& image = frame.get_data<vnt::yuv_image_t>();
    EXPECT_EQ(image.get_format().width, 1280u);
    // Red: luma near 0.3 of full scale, V high, U low.
    EXPECT_NEAR(image.y_pixel_at(600, 300), 79, 6);
    EXPECT_GT(image.v_pixel_at(600, 300), 200);
    EXPECT_LT(image.u_pixel_at(600, 300), 110);
}

TEST(TestCamera, APathThatIsNoPictureOrVideoIsAClearError) {
    vnt::test::temp_dir dir;
    const auto text = dir.write("notes.txt", "not a picture");
    // Three ways to be wrong: a file that is no picture, a file that does not exist, and a keyword
    // in the wrong case, since keywords are matched exactly.
    for (const std::string& setting : {text.string(), (dir / "missing.png").string(), std::string("Pattern")}) {
        try {
            glimmerly::test_camera::install(setting);
            ADD_FAILURE() << setting;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr("GLIMMERLY_TEST_CAMERA"));
            EXPECT_THAT(e.what(), testing::HasSubstr(setting));
        }
    }
}

TEST(TestCamera, ReadsTheEnvironment) {
    setenv("GLIMMERLY_TEST_CAMERA", "none", 1);
    auto test = glimmerly::test_camera::from_environment();
    // Cleared before the first assertion, so a failing check cannot leave the variable set for
    // later tests in this process.
    unsetenv("GLIMMERLY_TEST_CAMERA");
    ASSERT_TRUE(test);
    EXPECT_EQ(test->description(), "test camera: none");
    EXPECT_TRUE(glimmerly::enumerateVideoDevices().empty());
}

TEST(TestCamera, AVideoFileIsWhatTheCameraShows) {
    vnt::test::temp_dir dir;
    const auto path = (dir / "clip.avi").string();
    {
        // The inner block destroys the writer, which finishes the file before install() opens it.
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, cv::Size(320, 180));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) writer.write(cv::Mat(180, 320, CV_8UC3, cv::Scalar(255, 0, 0))); // blue
    }
    auto test = glimmerly::test_camera::install(path);
    ASSERT_TRUE(test);
    const auto devices = glimmerly::enumerateVideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    std::string log;
    const auto frame = first_frame(devices[0], &log);
    const auto& image = frame.get_data<vnt::yuv_image_t>();
    // Blue: dark luma, U high.
    EXPECT_LT(image.y_pixel_at(640, 360), 50);
    EXPECT_GT(image.u_pixel_at(640, 360), 200);
}

} // namespace
