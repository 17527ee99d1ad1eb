#pragma once
// The application's camera: one V4L2 capture device, started at the first size of a fixed ladder
// of seven that it can start at 30 frames per second, delivering every frame to the frame callback
// as packed NV12 (full range, BT.601, orientation 0, flagged for mirroring) on its own capture thread.
//
// Log lines go straight to the log stream given at construction (no timestamps): "[HR2]: <code>"
// for each size tried (0 or -errno), "Selected <name> camera processing resolution" for the winner,
// "Error selecting camera resolution" when none starts (the camera then exists and delivers no
// frames). Each initialisation step writes "[HR]: <code>" to standard output.
//
// NV12 frames at packed stride are delivered without a copy: the frame holds its capture buffer
// until its last plane reference goes (on any thread, also after the camera is gone). While fewer
// than two buffers remain with the driver, frames are delivered as copies, so consumers that keep
// frames never stall capture. Other formats are converted into a copy.
#include <cstdint>
#include <functional>
#include <memory>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "glimmerly/camera/camera_devices.hpp"
#include "vnt/spal/camera/camera_base.hpp"
#include "vnt/spal/camera/capture_stream.hpp"

namespace glimmerly {

struct capture_size {
    const char* name;
    uint32_t width;
    uint32_t height;
};

// "HD" 1280x720, "FHD" 1920x1080, "XGA" 1024x768, "SVGA" 800x600, "VGA" 640x480, "HVGA" 480x320,
// "4K" 3840x2160, tried in this order.
const std::vector<capture_size>& capture_size_ladder();

using camera_frame_callback = std::function<void(vnt::full_image_t)>;

class v4l2_camera final : public vnt::camera_base {
public:
    // Opens the device and starts capture. Throws std::runtime_error "Failed to init camera" (after
    // writing that line to the log stream) when the node cannot be opened or does not capture video.
    // The log stream must outlive the camera.
    v4l2_camera(camera_frame_callback callback, const camera_device& device, std::ostream& log_stream);
    // Stops capture and waits for the capture thread.
    ~v4l2_camera() override;

    void set_device_by_index(unsigned int index) override;
    void set_device_by_id(const std::string& id) override;
    void start() override;

    // The size capture started at, nullptr when none could be started.
    const capture_size* selected_size() const { return m_size; }

private:
    void capture_loop();
    // A buffer for a converted frame: one of the kept ones that no frame holds any more, else a new
    // one (kept while fewer than a few are): after the first frames, none is allocated. Capture
    // thread only.
    std::shared_ptr<std::vector<uint8_t>> converted_buffer(std::size_t size);

    std::shared_ptr<vnt::capture_stream> m_stream;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_converted;
    const capture_size* m_size = nullptr;
    std::thread m_thread;
};

// The camera factory of the page commands and the start-up.
std::shared_ptr<vnt::camera_base> create_camera(camera_frame_callback callback, const camera_device& device,
                                                std::ostream& log_stream);

} // namespace glimmerly
