#pragma once
// Test cameras for machines without one (GLIMMERLY_TEST_CAMERA): the engine's fake V4L2 devices
// take the place of the kernel's behind the device seam, holding one camera "Glimmerly Test Camera"
// (YUYV 1280x720 at 30 frames per second) or none. Enumeration, the camera check and capture then
// run unchanged on them.
//
// The setting: unset or empty, real cameras only; "auto", the real cameras, else the pattern;
// "pattern", a generated test pattern; "none", no camera at all; anything else, the path of a
// picture or video file the camera shows (a video repeats).
//
// The fake V4L2 backend is thereby part of the product, not of its tests alone: the setting works in
// the shipped application, so glimmerly_camera links the engine's fake devices (vnt_spal_testing,
// libs/spal/testing) and this file is the only production code that includes them.
//
// Install it after the virtual camera has opened its node (a v4l2loopback node keeps the backend it
// was opened with) and before the cameras are listed; it stays in place while the object lives.
#include <memory>
#include <string>

namespace glimmerly {

class test_camera {
public:
    // The test camera the setting asks for, or nullptr when the real cameras are used. "auto" looks
    // for real cameras other than `own_output_node`. Throws std::invalid_argument, naming the setting,
    // for a path that is no readable picture or video.
    static std::unique_ptr<test_camera> install(const std::string& setting, const std::string& own_output_node = {});
    // The same for GLIMMERLY_TEST_CAMERA.
    static std::unique_ptr<test_camera> from_environment(const std::string& own_output_node = {});

    ~test_camera();
    test_camera(const test_camera&) = delete;
    test_camera& operator=(const test_camera&) = delete;

    // "test camera: pattern", "test camera: none" or "test camera: <path>".
    const std::string& description() const { return m_description; }

    struct impl;

private:
    test_camera(std::unique_ptr<impl> state, std::string description);

    std::unique_ptr<impl> m;
    std::string m_description;
};

} // namespace glimmerly
