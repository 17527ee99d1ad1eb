/*
 * Opens one V4L2 capture device, starts it at the first size it accepts and passes its buffers on
 * as images without copying them. The constructor does all of this in order: open the node,
 * initialise the device, walk the resolution ladder, then install the callback that wraps a locked
 * buffer through make_camera_image. The setters and start() merely log a warning. The installed
 * callback uses the camera object, so the destructor stops the device before it frees it.
 */
#include "vnt/spal/camera/platform/linux/camera_v4l2.hpp"

#include <cerrno>

#include "vnt/spal/camera/v4l2_devices.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/logger.hpp"

namespace vnt {

namespace {

const logger& log() {
    static const logger instance("win_based_camera");
    return instance;
}

} // namespace

// Order matters: the constructor keeps the first entry the device accepts, so larger sizes come
// first. The list is built on the first call, and the returned reference stays valid afterwards.
const std::vector<camera_resolution>& camera_resolution_ladder() {
    static const std::vector<camera_resolution> ladder = {
        {"HD/WXGA", 1280, 720}, {"XGA", 1024, 768}, {"SVGA", 800, 600}, {"VGA", 640, 480}, {"HVGA", 480, 320},
    };
    return ladder;
}

// Drops whatever *source held before opening, so a failure leaves it null and an old handle is not
// kept by mistake.
int CreateVideoDeviceSource(std::shared_ptr<v4l2_handle>* source, unsigned int index) {
    source->reset();
    int error = 0;
    *source = open_video_capture_device(index, &error);
    return *source ? 0 : error;
}

full_image_t make_camera_image(const std::shared_ptr<ScopedBufferLock>& lock, int width, int height,
                               VideoPixelFormat pixel_format) {
    unsigned char* data = lock->data();
    // Plane offsets assume no padding between rows or planes. For 640x480, luma is 307200 and
    // quarter 76800, so NV12 UV and I420 U start at 307200 and I420 V at 384000.
    const size_t luma = size_t(width) * size_t(height);
    const size_t quarter = luma / 4;
    // Aliasing pointers: each plane keeps the lock (and with it the capture buffer) alive.
    std::shared_ptr<unsigned char> y(lock, data);
    image_format format(uint32_t(width), uint32_t(height), camera_orientation::deg_0, true, 0, std::nullopt);
    if (pixel_format == PIXEL_FORMAT_NV12) {
        std::shared_ptr<unsigned char> uv(lock, data + luma);
        return full_image_t(yuv_image_t(y, uv, format, {color_range::full, color_std::bt601, yuv_format::nv12}));
    }
    if (pixel_format == PIXEL_FORMAT_I420) {
        std::shared_ptr<unsigned char> u(lock, data + luma);
        std::shared_ptr<unsigned char> v(lock, data + luma + quarter);
        return full_image_t(yuv_image_t(y, u, v, format, {color_range::full, color_std::bt601, yuv_format::i420}));
    }
    VNT_THROW("Unsupported format from camera");
}

struct camera_v4l2::impl {
    std::unique_ptr<VideoCaptureDeviceV4L2> device;
};

camera_v4l2::camera_v4l2(const std::function<void(full_image_t)>& callback, unsigned int device_index)
    : camera_base(callback), m_impl(std::make_unique<impl>()) {
    std::shared_ptr<v4l2_handle> source;
    if (CreateVideoDeviceSource(&source, device_index) != 0) VNT_THROW("Failed to crate media source");
    m_impl->device = std::make_unique<VideoCaptureDeviceV4L2>(std::move(source));
    if (m_impl->device->Init() < 0) VNT_THROW("Failed to init camera");

    int width = 0;
    int height = 0;
    VideoPixelFormat pixel_format = PIXEL_FORMAT_NV12;
    // If 1280x720 and 1024x768 are refused and 800x600 is accepted, the loop ends with width 800
    // and height 600. When every size is refused both stay 0, which the check below turns into an
    // exception.
    for (const auto& resolution : camera_resolution_ladder()) {
        if (m_impl->device->AllocateAndStart(resolution.width, resolution.height, 30, pixel_format) == 0) {
            width = resolution.width;
            height = resolution.height;
            log().info("Selected %s camera resolution: %dx%d", resolution.name, width, height);
            break;
        }
    }
    if (width == 0 || height == 0) VNT_THROW("Failed to start camera");

    // Size and format are captured by value because the constructor's locals are gone when frames
    // arrive.
    m_impl->device->SetCallback([this, width, height, pixel_format](std::shared_ptr<ScopedBufferLock> lock) {
        full_image_t image = make_camera_image(lock, width, height, pixel_format);
        if (m_callback) m_callback(std::move(image));
    });
}

// Stop() comes first, while m_impl and the base's m_callback still exist for a callback in
// progress. A failure is logged, not thrown, because this is a destructor.
camera_v4l2::~camera_v4l2() {
    if (m_impl->device->Stop() < 0)
        log().warning("Failed to stop camera device in destructor, unexpected behavior is possible");
    m_impl.reset();
}

void camera_v4l2::set_device_by_index(unsigned int) { log().warning("Not enough metadata for camera_win"); }

void camera_v4l2::set_device_by_id(const std::string&) { log().warning("Not enough metadata for camera_win"); }

void camera_v4l2::start() { log().warning("camera_win starts in constructor"); }

// Constructor exceptions pass through to the caller, so a returned pointer is never null.
std::shared_ptr<camera_base> create_camera_device(std::function<void(full_image_t)> callback,
                                                  unsigned int device_index) {
    return std::make_shared<camera_v4l2>(callback, device_index);
}

} // namespace vnt
