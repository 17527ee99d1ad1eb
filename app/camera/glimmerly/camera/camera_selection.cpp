/*
 * Moves the application from one camera to another while keeping the index, the unavailable flag
 * and the camera pointer in step. A switch stops the player, drops the old camera, checks the new
 * device, creates its camera and resumes the player, in that order; a failed check or a throwing
 * factory ends in `no_camera_on` instead.
 */
#include "glimmerly/camera/camera_selection.hpp"

namespace glimmerly {

camera_selection::camera_selection(std::vector<camera_device> devices, camera_host& host, log_writer log,
                                   std::ostream& log_stream, camera_factory factory)
    : m_devices(std::move(devices)), m_host(host), m_log(std::move(log)), m_log_stream(log_stream),
      m_factory(std::move(factory)) {}

void camera_selection::start() {
    m_index = 0;
    m_unavailable = false;
    if (!is_camera_available(m_devices, 0, m_log)) {
        m_host.send_no_camera_to_virtual_camera();
        m_unavailable = true;
        m_log("first check isCameraBusy: 1");
        return;
    }
    m_log("camera is not busy");
    m_log("attempting to create camera device...");
    // If the factory throws here, the flag stays false but `m_camera` is empty, so `switch_to`
    // still accepts a request for device 0.
    m_camera = m_factory(m_host.make_frame_callback(), m_devices[0], m_log_stream);
    m_log("camera device created");
}

void camera_selection::no_camera_on(int index) {
    m_host.send_no_camera_to_page();
    m_host.send_no_camera_to_virtual_camera();
    m_unavailable = true;
    m_index = index;
}

void camera_selection::switch_to(const std::string& name) {
    if (name.empty()) return;
    int found = -1;
    for (size_t i = 0; i < m_devices.size(); ++i) {
        m_log(m_devices[i].name);
        if (found < 0 && m_devices[i].name == name) found = int(i);
    }
    if (found < 0) return;
    // The same device again is only worth a try while it does not run.
    if (found == m_index && m_camera && !m_unavailable) return;

    m_log("new camera index: " + std::to_string(found));
    m_log("camera index: " + std::to_string(m_index));
    m_log("camera name: " + name);
    bool stopped = true;
    try {
        m_host.stop_player();
    } catch (const std::exception& e) {
        m_log(e.what());
        m_log("error stopping: " + name);
        stopped = false;
    }
    // The camera stops capturing when its last reference goes.
    if (stopped) m_camera.reset();

    // The check comes after the old camera is dropped: when the same device is tried again, a
    // camera still held by this program could make it look busy.
    if (!is_camera_available(m_devices, unsigned(found), m_log)) {
        no_camera_on(found);
        return;
    }
    m_unavailable = false;
    m_log("reseting");
    m_log("attempting to create camera device...");
    try {
        m_camera = m_factory(m_host.make_frame_callback(), m_devices[size_t(found)], m_log_stream);
    } catch (...) {
        // After a failed stop the old camera is still referenced here, so it is let go before the
        // unavailable state is set.
        m_camera.reset();
        no_camera_on(found);
        throw;
    }
    m_log("camera device created");
    m_host.resume_player();
    m_index = found;
}

} // namespace glimmerly
