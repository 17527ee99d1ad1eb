/*
 * Decides from a setting string whether to replace the V4L2 devices with a fake backend, and fills
 * that backend with one camera or none. The returned object owns the backend through its `impl`,
 * so the caller must hold it for as long as the fake devices are wanted. `from_environment` feeds
 * the environment variable into `install`.
 */
#include "glimmerly/camera/test_camera.hpp"

#include <linux/videodev2.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "glimmerly/camera/camera_devices.hpp"
#include "vnt/spal/testing/fake_v4l2.hpp"
#include "vnt/utils/error.hpp"

namespace glimmerly {

struct test_camera::impl {
    vnt::fake::scoped_backend backend;
};

namespace {

bool is_picture_or_video(const std::string& path) {
    std::error_code error;
    // Directories and device nodes such as /dev/video0 are refused here, before OpenCV tries to
    // open them.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    if (!cv::imread(path, cv::IMREAD_COLOR).empty()) return true;
    cv::VideoCapture video(path, cv::CAP_ANY);
    cv::Mat frame;
    // An opened container is not enough: one frame must decode.
    return video.isOpened() && video.read(frame) && !frame.empty();
}

} // namespace

test_camera::test_camera(std::unique_ptr<impl> state, std::string description)
    : m(std::move(state)), m_description(std::move(description)) {}

test_camera::~test_camera() = default;

std::unique_ptr<test_camera> test_camera::install(const std::string& setting, const std::string& own_output_node) {
    if (setting.empty()) return nullptr;
    // This search runs before the fake backend is created below, so it sees the real cameras.
    if (setting == "auto" && !enumerateVideoDevices(own_output_node).empty()) return nullptr;
    const bool pattern = setting == "auto" || setting == "pattern";
    if (!pattern && setting != "none" && !is_picture_or_video(setting))
        VNT_THROW_ARGUMENT("GLIMMERLY_TEST_CAMERA: '" + setting +
                           "' is not auto, pattern, none or a readable picture or video file");

    auto state = std::make_unique<impl>();
    if (setting != "none") {
        vnt::fake::camera node;
        node.name = "Glimmerly Test Camera";
        node.driver = "glimmerly_test";
        node.bus_info = "test:0";
        node.formats = {{V4L2_PIX_FMT_YUYV, {{1280, 720, {30}}}}};
        if (!pattern) node.file = setting;
        state->backend->add_camera(std::move(node));
    }
    return std::unique_ptr<test_camera>(
        new test_camera(std::move(state), "test camera: " + (pattern ? std::string("pattern") : setting)));
}

std::unique_ptr<test_camera> test_camera::from_environment(const std::string& own_output_node) {
    // getenv returns null for an unset variable, and a std::string must not be built from null;
    // unset therefore acts like empty.
    const char* value = std::getenv("GLIMMERLY_TEST_CAMERA");
    return install(value ? value : "", own_output_node);
}

} // namespace glimmerly
