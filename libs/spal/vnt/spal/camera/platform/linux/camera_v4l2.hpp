#pragma once
// The engine's real camera on Linux: opens one V4L2 capture device by its index among the
// cameras (the numbering of `enumerate_video_capture_devices`), starts it at the first size of a
// fixed ladder that it offers, and hands every frame to the frame callback as a
// `vnt::full_image_t` whose planes point into the capture buffer (no copy). A frame kept by the
// host keeps its capture buffer until the last plane reference is released, on any thread.
//
// Engine-internal (not exported): hosts create cameras with create_camera_device (camera_base.hpp).
#include <cstdint>
#include <memory>

#include "vnt/spal/camera/camera_base.hpp"
#include "vnt/spal/camera/camera_device.hpp"
#include "vnt/spal/camera/v4l2_io.hpp"

namespace vnt {

struct camera_resolution {
    const char* name;
    uint16_t width;
    uint16_t height;
};

// "HD/WXGA" 1280x720, "XGA" 1024x768, "SVGA" 800x600, "VGA" 640x480, "HVGA" 480x320.
const std::vector<camera_resolution>& camera_resolution_ladder();

class camera_v4l2 : public camera_base {
public:
    // Opens the device and starts capture; throws std::runtime_error ("Failed to crate media
    // source", "Failed to init camera", "Failed to start camera") when it cannot.
    camera_v4l2(const std::function<void(full_image_t)>& callback, unsigned int device_index);
    // Stops capture and waits for it.
    ~camera_v4l2() override;

    void set_device_by_index(unsigned int index) override;
    void set_device_by_id(const std::string& id) override;
    void start() override;

    struct impl;

private:
    std::unique_ptr<impl> m_impl;
};

// Opens the camera with that index; 0, or -ENODEV for an index beyond the cameras, or the open's
// -errno.
int CreateVideoDeviceSource(std::shared_ptr<v4l2_handle>* source, unsigned int index);

// The image over a delivered frame: NV12 (two planes) or I420 (three), full range, BT.601,
// orientation 0 degrees, flagged for mirroring. Every plane holds the lock. Throws
// std::runtime_error "Unsupported format from camera" for another pixel format.
full_image_t make_camera_image(const std::shared_ptr<ScopedBufferLock>& lock, int width, int height,
                               VideoPixelFormat pixel_format);

} // namespace vnt
