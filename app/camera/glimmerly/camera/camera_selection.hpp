#pragma once
// Which camera runs: the first camera at start-up and the switch the page's "cameraName" asks for.
// It owns the camera index (the position in the device list last asked for), the camera-unavailable
// flag and the camera, and reaches the offscreen effect player, the page and the virtual camera
// only through `camera_host`. Everything here runs on the UI thread.
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "glimmerly/camera/camera_devices.hpp"
#include "glimmerly/camera/v4l2_camera.hpp"

namespace glimmerly {

// What a camera change acts on besides the camera.
class camera_host {
public:
    virtual ~camera_host() = default;
    // The offscreen effect player's stop and resume; stop may throw std::exception.
    virtual void stop_player() = 0;
    virtual void resume_player() = 0;
    // The no-camera picture to the page (as a preview frame).
    virtual void send_no_camera_to_page() = 0;
    // The no-camera frame to the virtual camera.
    virtual void send_no_camera_to_virtual_camera() = 0;
    // A new frame callback for a camera (the frame output over a copy of its state).
    virtual camera_frame_callback make_frame_callback() = 0;
};

using camera_factory =
    std::function<std::shared_ptr<vnt::camera_base>(camera_frame_callback, const camera_device&, std::ostream&)>;

class camera_selection {
public:
    // `devices` as `list_camera_devices` returns them (names unique and cleaned). The host, the log
    // writer's targets and the log stream must outlive this object.
    camera_selection(std::vector<camera_device> devices, camera_host& host, log_writer log, std::ostream& log_stream,
                     camera_factory factory = create_camera);

    // Start-up: the camera at index 0 when it can be opened, else the no-camera frame to the virtual
    // camera and the camera-unavailable flag set. The factory's exception leaves.
    void start();

    // The page asks for the camera of that name (without quotes). Nothing happens for an empty or
    // unknown name, nor for the device that already runs. A device that cannot be opened leaves no
    // camera running, the player stopped, the no-camera picture on the page and the virtual camera
    // and the camera-unavailable flag set; asking for it again then tries again. The factory's
    // exception leaves (the state is then that of a device that cannot be opened).
    void switch_to(const std::string& name);

    int camera_index() const { return m_index; }
    bool camera_unavailable() const { return m_unavailable.load(); }
    const std::shared_ptr<vnt::camera_base>& camera() const { return m_camera; }
    const std::vector<camera_device>& devices() const { return m_devices; }
    std::vector<std::string> device_names() const { return names_of(m_devices); }

private:
    void no_camera_on(int index);

    std::vector<camera_device> m_devices;
    camera_host& m_host;
    log_writer m_log;
    std::ostream& m_log_stream;
    camera_factory m_factory;
    int m_index = 0;
    std::atomic<bool> m_unavailable{false};
    std::shared_ptr<vnt::camera_base> m_camera;
};

} // namespace glimmerly
