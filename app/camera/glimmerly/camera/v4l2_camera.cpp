/*
 * Opens one V4L2 node, finds a size and format it can stream, and hands its frames as NV12 images
 * to a callback. The constructor does the whole set-up: it resolves the path to an engine index,
 * tries `start_stream` for one ladder size after another and, once a stream runs, starts the
 * thread that executes `capture_loop`. That loop either lends the driver's buffer to the image or
 * converts into a recycled buffer. A taken buffer has to be requeued before the driver can fill it
 * again, and the destructor joins the thread before it stops the stream.
 */
#include "glimmerly/camera/v4l2_camera.hpp"

#include <linux/videodev2.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "vnt/spal/camera/capture_stream.hpp"
#include "vnt/spal/camera/v4l2_devices.hpp"
#include "vnt/utils/error.hpp"

namespace glimmerly {

namespace {

constexpr unsigned int kBufferCount = 4;
// Below this many buffers with the driver, frames are delivered as copies.
constexpr int kBuffersKeptWithDriver = 2;
constexpr int kPollTimeoutMs = 100;

// Capture formats in the order they are preferred: NV12 needs no conversion.
constexpr uint32_t kFormats[] = {V4L2_PIX_FMT_NV12,   V4L2_PIX_FMT_YUYV,  V4L2_PIX_FMT_UYVY, V4L2_PIX_FMT_YUV420,
                                 V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG};

// Whether a value lies on a driver's size grid, counted from the minimum. With min 160, max 1920
// and step 16, 1280 fits because 1120 is a multiple of 16, while 1000 leaves a remainder of 8.
// Testing the minimum first keeps the unsigned subtraction from wrapping, and a step of 0 never
// reaches the modulo.
bool fits(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

// Whether the node offers the format at that size; a format that lists no sizes is given a try.
bool offers(vnt::v4l2_handle& node, uint32_t fourcc, uint32_t width, uint32_t height) {
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum entry{};
        entry.index = i;
        entry.pixel_format = fourcc;
        // The enumeration ends with an error. At index 0 that means no sizes are listed, so the
        // answer is yes; later it means the discrete sizes ran out without a match.
        if (node.ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) return i == 0;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (entry.discrete.width == width && entry.discrete.height == height) return true;
            continue;
        }
        // Stepwise and continuous ranges are described by a single entry, so this one settles the
        // answer.
        const auto& range = entry.stepwise;
        return fits(width, range.min_width, range.max_width, range.step_width) &&
               fits(height, range.min_height, range.max_height, range.step_height);
    }
}

std::vector<uint32_t> offered_formats(vnt::v4l2_handle& node) {
    std::vector<uint32_t> offered;
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc description{};
        description.index = i;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (node.ioctl(VIDIOC_ENUM_FMT, &description) != 0) break;
        offered.push_back(description.pixelformat);
    }
    std::vector<uint32_t> usable;
    // The outer loop runs over the preferences, so the result follows their order and not the
    // driver's: a node listing MJPEG before YUYV yields YUYV first.
    for (uint32_t fourcc : kFormats)
        for (uint32_t candidate : offered)
            if (candidate == fourcc) usable.push_back(fourcc);
    return usable;
}

} // namespace

const std::vector<capture_size>& capture_size_ladder() {
    // The vector is static because `m_size` keeps a pointer to one of its elements. The order is
    // the order of trial, which is why 4K comes last, after the small sizes.
    static const std::vector<capture_size> ladder = {
        {"HD", 1280, 720}, {"FHD", 1920, 1080}, {"XGA", 1024, 768}, {"SVGA", 800, 600},
        {"VGA", 640, 480}, {"HVGA", 480, 320},  {"4K", 3840, 2160},
    };
    return ladder;
}

namespace {

// Programs the node for the size in the first preferred format it offers there and starts
// streaming: 0 or -errno. On failure `*started` stays empty and the buffers are released.
int start_stream(const std::shared_ptr<vnt::v4l2_handle>& node, uint32_t width, uint32_t height,
                 std::shared_ptr<vnt::capture_stream>* started) {
    const auto formats = offered_formats(*node);
    uint32_t chosen = 0;
    // Only the first suitable format is tried at this size; if it fails further down, the
    // constructor goes on to the next size.
    for (uint32_t fourcc : formats) {
        if (offers(*node, fourcc, width, height)) {
            chosen = fourcc;
            break;
        }
    }
    if (!chosen) return -EINVAL;

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = chosen;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (int result = node->ioctl(VIDIOC_S_FMT, &format); result != 0) return result;
    // VIDIOC_S_FMT may succeed with values the driver has adjusted, for instance to its nearest
    // size. Such a result counts as a failure, so that a stream never runs at a size other than
    // the one reported as selected.
    if (format.fmt.pix.pixelformat != chosen || format.fmt.pix.width != width || format.fmt.pix.height != height)
        return -EINVAL;

    // Not every driver lets the rate be chosen; capture then runs at the driver's rate.
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe = {1, 30};
    node->ioctl(VIDIOC_S_PARM, &parameters);

    // The driver's own row length is passed on, since rows may be padded beyond the visible width.
    auto stream = std::make_shared<vnt::capture_stream>(node, chosen, width, height, format.fmt.pix.bytesperline);
    if (int result = stream->start(kBufferCount); result != 0) return result;
    *started = std::move(stream);
    return 0;
}

// A capture buffer lent to the frame callback; back to the driver when the last plane lets go.
struct lent_buffer {
    std::shared_ptr<vnt::capture_stream> owner;
    unsigned int index;
    ~lent_buffer() { owner->requeue(index); }
};

// Wraps packed NV12 memory without copying. Both plane pointers share ownership of `holder`, so
// the memory stays in use until the last of them goes. The chroma plane follows the luma plane
// directly: at 1280x720 it starts at byte 921600, which holds only when the rows have no padding.
vnt::full_image_t nv12_image(std::shared_ptr<void> holder, uint8_t* data, uint32_t width, uint32_t height) {
    std::shared_ptr<unsigned char> y(holder, data);
    std::shared_ptr<unsigned char> uv(holder, data + size_t(width) * height);
    const vnt::image_format format(width, height, vnt::camera_orientation::deg_0, true, 0, std::nullopt);
    return vnt::full_image_t(
        vnt::yuv_image_t(y, uv, format, {vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::nv12}));
}

} // namespace

v4l2_camera::v4l2_camera(camera_frame_callback callback, const camera_device& device, std::ostream& log_stream)
    : camera_base(std::move(callback)) {
    // This value stands when the path is no longer among the capture devices and nothing is
    // opened.
    int error = -ENODEV;
    std::shared_ptr<vnt::v4l2_handle> node;
    if (auto index = engine_index_of(device.path)) node = vnt::open_video_capture_device(*index, &error);
    std::cout << "[HR]: " << error << std::endl;
    if (node) {
        error = vnt::is_video_capture_node(*node) ? 0 : -ENOTSUP;
        std::cout << "[HR]: " << error << std::endl;
    }
    if (error != 0) {
        log_stream << "Failed to init camera" << std::endl;
        VNT_THROW("Failed to init camera");
    }

    for (const auto& size : capture_size_ladder()) {
        std::shared_ptr<vnt::capture_stream> attempt;
        const int result = start_stream(node, size.width, size.height, &attempt);
        log_stream << "[HR2]: " << result << std::endl;
        if (result == 0) {
            log_stream << "Selected " << size.name << " camera processing resolution" << std::endl;
            m_stream = std::move(attempt);
            m_size = &size;
            break;
        }
    }
    if (!m_stream) {
        log_stream << "Error selecting camera resolution" << std::endl;
        return;
    }
    // Started last, because the loop uses `m_stream` without checking it, and a constructor that
    // throws earlier then leaves no running thread behind.
    m_thread = std::thread([this] { capture_loop(); });
}

v4l2_camera::~v4l2_camera() {
    // The loop sees the flag after its current wait, at most about 100 ms, and any callback in
    // progress. The last reference to the camera must not be dropped on the capture thread, since
    // the join would then wait for itself.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_stream && m_stream->stop() != 0)
        std::cout << "Failed to stop camera device in destructor, unexpected behavior is possible" << std::endl;
}

// The device is fixed at construction, so this setter, the one by id and `start` just print a
// line.
void v4l2_camera::set_device_by_index(unsigned int) { std::cout << "Not enough metadata for camera_win" << std::endl; }

void v4l2_camera::set_device_by_id(const std::string&) {
    std::cout << "Not enough metadata for camera_win" << std::endl;
}

void v4l2_camera::start() { std::cout << "camera_win starts in constructor" << std::endl; }

std::shared_ptr<std::vector<uint8_t>> v4l2_camera::converted_buffer(std::size_t size) {
    // Enough for the frame the engine draws, the one waiting for it and the one being converted.
    constexpr std::size_t kept = 4;
    // A use count of 1 means that just this list holds the buffer. New references are handed out
    // on this thread alone, so the count cannot rise between the test and the return.
    for (const auto& buffer : m_converted)
        if (buffer.use_count() == 1 && buffer->size() == size) return buffer;
    auto made = std::make_shared<std::vector<uint8_t>>(size);
    if (m_converted.size() < kept) {
        m_converted.push_back(made);
    } else {
        // The size changed, or every kept buffer is held: a free one of the old size makes room.
        for (auto& buffer : m_converted)
            if (buffer.use_count() == 1) {
                buffer = made;
                break;
            }
    }
    // When four kept buffers are all held, the new one is returned without being kept and is freed
    // with its frame.
    return made;
}

void v4l2_camera::capture_loop() {
    pthread_setname_np(pthread_self(), "camera capture");
    auto& stream = *m_stream;
    const uint32_t width = stream.width();
    const uint32_t height = stream.height();
    while (!m_stop) {
        vnt::capture_stream::frame taken;
        const int result = stream.dequeue(&taken, kPollTimeoutMs);
        // Nothing arrived within the timeout; going round again lets the stop flag be noticed.
        if (result == 0) continue;
        if (result < 0) {
            std::cerr << "Capture from " << stream.node().path() << " ended: " << std::strerror(-result) << std::endl;
            return;
        }
        if (!taken.data) continue;
        if (taken.error) {
            stream.requeue(taken.index);
            continue;
        }
        std::optional<vnt::full_image_t> image;
        // Lending stops before the driver runs short: with four buffers, two lent and a third just
        // taken, one is left with the driver, so this frame is copied.
        if (stream.is_packed_nv12(taken) && taken.with_driver >= kBuffersKeptWithDriver) {
            // Built in place: copying from a temporary `lent_buffer` would run its destructor and
            // requeue the buffer while the image still uses it.
            std::shared_ptr<lent_buffer> lent(new lent_buffer{m_stream, taken.index});
            image = nv12_image(std::move(lent), taken.data, width, height);
        } else {
            auto copy = converted_buffer(stream.frame_size());
            const bool converted = stream.convert(taken, copy->data());
            // Conversion reads the driver's memory, so the buffer goes back only afterwards, and
            // before the result is tested so that a failed conversion returns it too.
            stream.requeue(taken.index);
            if (!converted) continue;
            image = nv12_image(copy, copy->data(), width, height);
        }
        // An exception leaving the thread function would end the process; here a failed delivery
        // costs one frame.
        try {
            if (m_callback) m_callback(std::move(*image));
        } catch (const std::exception& e) {
            std::cerr << "Frame delivery failed: " << e.what() << std::endl;
        }
    }
}

std::shared_ptr<vnt::camera_base> create_camera(camera_frame_callback callback, const camera_device& device,
                                                std::ostream& log_stream) {
    return std::make_shared<v4l2_camera>(std::move(callback), device, log_stream);
}

} // namespace glimmerly
