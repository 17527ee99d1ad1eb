#include "glimmerly/camera/v4l2_camera.hpp"

#include <linux/videodev2.h>
#include <pthread.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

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

bool fits(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

// Whether the node offers the format at that size; a format that lists no sizes is given a try.
bool offers(vnt::v4l2_handle& node, uint32_t fourcc, uint32_t width, uint32_t height) {
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum entry{};
        entry.index = i;
        entry.pixel_format = fourcc;
        if (node.ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) return i == 0;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (entry.discrete.width == width && entry.discrete.height == height) return true;
            continue;
        }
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
    for (uint32_t fourcc : kFormats)
        for (uint32_t candidate : offered)
            if (candidate == fourcc) usable.push_back(fourcc);
    return usable;
}

} // namespace

const std::vector<capture_size>& capture_size_ladder() {
    static const std::vector<capture_size> ladder = {
        {"HD", 1280, 720}, {"FHD", 1920, 1080}, {"XGA", 1024, 768}, {"SVGA", 800, 600},
        {"VGA", 640, 480}, {"HVGA", 480, 320},  {"4K", 3840, 2160},
    };
    return ladder;
}

// The node and its mapped buffers. Shared by the camera and every frame that still holds a buffer,
// so the mappings live until the last of them is gone.
struct v4l2_camera::stream {
    struct mapping {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    explicit stream(std::shared_ptr<vnt::v4l2_handle> node) : node(std::move(node)) {}

    ~stream() {
        for (const auto& buffer : buffers) node->io().munmap(buffer.address, buffer.length);
        if (requested) {
            v4l2_requestbuffers request{};
            request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            request.memory = V4L2_MEMORY_MMAP;
            node->ioctl(VIDIOC_REQBUFS, &request);
        }
    }

    // Under the lock.
    int queue(unsigned int index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        const int result = node->ioctl(VIDIOC_QBUF, &buffer);
        if (result == 0) ++with_driver;
        return result;
    }

    // Hands a buffer back to the driver, unless streaming has stopped meanwhile.
    void give_back(unsigned int index) {
        std::lock_guard<std::mutex> guard(lock);
        if (streaming) queue(index);
    }

    // Programs the node for the size and starts streaming: 0 or -errno.
    int start(uint32_t width, uint32_t height) {
        const auto formats = offered_formats(*node);
        uint32_t chosen = 0;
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
        if (format.fmt.pix.pixelformat != chosen || format.fmt.pix.width != width || format.fmt.pix.height != height)
            return -EINVAL;
        fourcc = chosen;
        this->width = width;
        this->height = height;
        bytes_per_line = format.fmt.pix.bytesperline;
        if (bytes_per_line == 0)
            bytes_per_line = (fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY) ? 2 * width : width;

        // Not every driver lets the rate be chosen; capture then runs at the driver's rate.
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe = {1, 30};
        node->ioctl(VIDIOC_S_PARM, &parameters);

        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (int result = node->ioctl(VIDIOC_REQBUFS, &request); result != 0) return result;
        requested = true;
        if (request.count == 0) return -ENOMEM;
        for (unsigned int index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (int result = node->ioctl(VIDIOC_QUERYBUF, &buffer); result != 0) return result;
            errno = 0;
            void* address = node->io().mmap(buffer.length, node->fd(), off_t(buffer.m.offset));
            if (!address) return errno ? -errno : -ENOMEM;
            buffers.push_back({static_cast<uint8_t*>(address), buffer.length});
        }
        std::lock_guard<std::mutex> guard(lock);
        for (unsigned int index = 0; index < buffers.size(); ++index)
            if (int result = queue(index); result != 0) return result;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (int result = node->ioctl(VIDIOC_STREAMON, &type); result != 0) return result;
        streaming = true;
        return 0;
    }

    // Stops streaming: 0 or -errno.
    int stop() {
        std::lock_guard<std::mutex> guard(lock);
        streaming = false;
        with_driver = 0;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return node->ioctl(VIDIOC_STREAMOFF, &type);
    }

    std::shared_ptr<vnt::v4l2_handle> node;
    std::vector<mapping> buffers;
    bool requested = false;
    std::mutex lock;
    bool streaming = false;
    int with_driver = 0; // buffers queued and not yet dequeued
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_line = 0;
};

namespace {

// A capture buffer lent to the frame callback; back to the driver when the last plane lets go.
struct lent_buffer {
    std::shared_ptr<v4l2_camera::stream> owner;
    unsigned int index;
    ~lent_buffer() { owner->give_back(index); }
};

vnt::full_image_t nv12_image(std::shared_ptr<void> holder, uint8_t* data, uint32_t width, uint32_t height) {
    std::shared_ptr<unsigned char> y(holder, data);
    std::shared_ptr<unsigned char> uv(holder, data + size_t(width) * height);
    const vnt::image_format format(width, height, vnt::camera_orientation::deg_0, true, 0, std::nullopt);
    return vnt::full_image_t(
        vnt::yuv_image_t(y, uv, format, {vnt::color_range::full, vnt::color_std::bt601, vnt::yuv_format::nv12}));
}

// Converts one captured frame into packed NV12; false when the bytes do not make a frame.
bool convert(const v4l2_camera::stream& stream, const uint8_t* source, size_t used, uint8_t* target) {
    const int width = int(stream.width);
    const int height = int(stream.height);
    const int stride = int(stream.bytes_per_line);
    uint8_t* y = target;
    uint8_t* uv = target + size_t(width) * size_t(height);
    switch (stream.fourcc) {
    case V4L2_PIX_FMT_NV12:
        return used >= size_t(stride) * size_t(height) * 3 / 2 &&
               libyuv::NV12Copy(source, stride, source + size_t(stride) * height, stride, y, width, uv, width, width,
                                height) == 0;
    case V4L2_PIX_FMT_YUYV:
        return used >= size_t(stride) * size_t(height) &&
               libyuv::YUY2ToNV12(source, stride, y, width, uv, width, width, height) == 0;
    case V4L2_PIX_FMT_UYVY:
        return used >= size_t(stride) * size_t(height) &&
               libyuv::UYVYToNV12(source, stride, y, width, uv, width, width, height) == 0;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
        const size_t chroma = size_t(stride / 2) * size_t(height / 2);
        if (used < size_t(stride) * size_t(height) + 2 * chroma) return false;
        const uint8_t* first = source + size_t(stride) * height;
        const uint8_t* second = first + chroma;
        const bool swapped = stream.fourcc == V4L2_PIX_FMT_YVU420;
        return libyuv::I420ToNV12(source, stride, swapped ? second : first, stride / 2, swapped ? first : second,
                                  stride / 2, y, width, uv, width, width, height) == 0;
    }
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return libyuv::MJPGToNV12(source, used, y, width, uv, width, width, height, width, height) == 0;
    default:
        return false;
    }
}

} // namespace

v4l2_camera::v4l2_camera(camera_frame_callback callback, const camera_device& device, std::ostream& log_stream)
    : camera_base(std::move(callback)) {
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
        auto attempt = std::make_shared<stream>(node);
        const int result = attempt->start(size.width, size.height);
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
    m_thread = std::thread([this] { capture_loop(); });
}

v4l2_camera::~v4l2_camera() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_stream && m_stream->stop() != 0)
        std::cout << "Failed to stop camera device in destructor, unexpected behavior is possible" << std::endl;
}

void v4l2_camera::set_device_by_index(unsigned int) { std::cout << "Not enough metadata for camera_win" << std::endl; }

void v4l2_camera::set_device_by_id(const std::string&) {
    std::cout << "Not enough metadata for camera_win" << std::endl;
}

void v4l2_camera::start() { std::cout << "camera_win starts in constructor" << std::endl; }

void v4l2_camera::capture_loop() {
    pthread_setname_np(pthread_self(), "camera capture");
    auto& node = *m_stream->node;
    const uint32_t width = m_stream->width;
    const uint32_t height = m_stream->height;
    const size_t frame_size = size_t(width) * height * 3 / 2;
    while (!m_stop) {
        int result = node.io().poll(node.fd(), kPollTimeoutMs);
        if (result == 0 || result == -EINTR) continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (result > 0) result = node.ioctl(VIDIOC_DQBUF, &buffer);
        if (result == -EAGAIN) continue;
        if (result < 0) {
            std::cerr << "Capture from " << node.path() << " ended: " << std::strerror(-result) << std::endl;
            return;
        }
        int with_driver = 0;
        {
            std::lock_guard<std::mutex> guard(m_stream->lock);
            with_driver = --m_stream->with_driver;
        }
        if (buffer.index >= m_stream->buffers.size()) continue;
        if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
            m_stream->give_back(buffer.index);
            continue;
        }
        uint8_t* data = m_stream->buffers[buffer.index].address;
        const size_t used = buffer.bytesused ? buffer.bytesused : m_stream->buffers[buffer.index].length;
        std::optional<vnt::full_image_t> image;
        if (m_stream->fourcc == V4L2_PIX_FMT_NV12 && m_stream->bytes_per_line == width && used >= frame_size &&
            with_driver >= kBuffersKeptWithDriver) {
            std::shared_ptr<lent_buffer> lent(new lent_buffer{m_stream, buffer.index});
            image = nv12_image(std::move(lent), data, width, height);
        } else {
            auto copy = std::make_shared<std::vector<uint8_t>>(frame_size);
            const bool converted = convert(*m_stream, data, used, copy->data());
            m_stream->give_back(buffer.index);
            if (!converted) continue;
            image = nv12_image(copy, copy->data(), width, height);
        }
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
