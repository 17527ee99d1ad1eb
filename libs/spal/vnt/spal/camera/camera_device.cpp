#include "vnt/spal/camera/camera_device.hpp"

#include <linux/videodev2.h>
#include <pthread.h>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "vnt/utils/logger.hpp"

namespace vnt::detail {

// The device's mapped buffers. Shared by the device and every frame that still holds a buffer, so
// the mappings (and the open node behind them) live until the last of them is gone.
struct capture_stream {
    struct mapping {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    explicit capture_stream(std::shared_ptr<v4l2_handle> node) : node(std::move(node)) {}

    ~capture_stream() {
        for (const auto& buffer : buffers) node->io().munmap(buffer.address, buffer.length);
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        node->ioctl(VIDIOC_REQBUFS, &request);
    }

    int queue(unsigned int index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        return node->ioctl(VIDIOC_QBUF, &buffer);
    }

    // Hands a buffer back to the driver, unless streaming has stopped meanwhile.
    void requeue(unsigned int index) {
        std::lock_guard<std::mutex> guard(lock);
        if (streaming) queue(index);
    }

    std::shared_ptr<v4l2_handle> node;
    std::vector<mapping> buffers;
    std::mutex lock;
    bool streaming = false;
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_per_line = 0;
    bool pass_through = false;
};

} // namespace vnt::detail

namespace {

constexpr unsigned int kBufferCount = 4;
constexpr int kPollTimeoutMs = 100;

// Sizes offered for devices that describe their frame sizes as a range.
constexpr std::pair<uint32_t, uint32_t> kRangeSizes[] = {
    {320, 240}, {480, 320}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}, {3840, 2160},
};

const vnt::logger& log() {
    static const vnt::logger instance("v4l2_capture_device");
    return instance;
}

bool fits(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

struct interval {
    uint32_t numerator;
    uint32_t denominator;
};

std::vector<interval> frame_intervals(vnt::v4l2_handle& node, uint32_t fourcc, uint32_t width, uint32_t height) {
    std::vector<interval> intervals;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmivalenum entry{};
        entry.index = i;
        entry.pixel_format = fourcc;
        entry.width = width;
        entry.height = height;
        if (node.ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &entry) != 0) break;
        if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (entry.discrete.numerator && entry.discrete.denominator)
                intervals.push_back({entry.discrete.numerator, entry.discrete.denominator});
            continue;
        }
        // A range: its fastest rate, and 30 frames per second where the range holds it.
        const auto& min = entry.stepwise.min;
        const auto& max = entry.stepwise.max;
        if (min.numerator && min.denominator) intervals.push_back({min.numerator, min.denominator});
        if (min.numerator && max.denominator && uint64_t(min.numerator) * 30 <= uint64_t(min.denominator) &&
            uint64_t(max.numerator) * 30 >= uint64_t(max.denominator))
            intervals.push_back({1, 30});
        break;
    }
    return intervals;
}

std::vector<std::pair<uint32_t, uint32_t>> frame_sizes(vnt::v4l2_handle& node, uint32_t fourcc) {
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum entry{};
        entry.index = i;
        entry.pixel_format = fourcc;
        if (node.ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) break;
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.emplace_back(entry.discrete.width, entry.discrete.height);
            continue;
        }
        const auto& range = entry.stepwise;
        for (const auto& size : kRangeSizes) {
            if (fits(size.first, range.min_width, range.max_width, range.step_width) &&
                fits(size.second, range.min_height, range.max_height, range.step_height))
                sizes.push_back(size);
        }
        break;
    }
    if (sizes.empty()) {
        // Drivers that do not enumerate sizes still report their current format.
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (node.ioctl(VIDIOC_G_FMT, &current) == 0 && current.fmt.pix.pixelformat == fourcc)
            sizes.emplace_back(current.fmt.pix.width, current.fmt.pix.height);
    }
    return sizes;
}

} // namespace

ScopedBufferLock::ScopedBufferLock(std::shared_ptr<vnt::detail::capture_stream> stream, unsigned int index,
                                   uint8_t* data, size_t length)
    : m_stream(std::move(stream)), m_index(index), m_data(data), m_length(length) {}

ScopedBufferLock::ScopedBufferLock(std::vector<uint8_t> converted)
    : m_converted(std::move(converted)), m_data(m_converted.data()), m_length(m_converted.size()) {}

ScopedBufferLock::~ScopedBufferLock() {
    if (m_stream) m_stream->requeue(m_index);
}

VideoCaptureDeviceV4L2::VideoCaptureDeviceV4L2(std::shared_ptr<vnt::v4l2_handle> source)
    : m_source(std::move(source)) {}

VideoCaptureDeviceV4L2::~VideoCaptureDeviceV4L2() {
    Stop();
    std::lock_guard<std::mutex> guard(m_callback_lock);
    m_callback = nullptr;
}

int VideoCaptureDeviceV4L2::Init() {
    if (!m_source) return -EBADF;
    v4l2_capability cap{};
    if (int result = m_source->ioctl(VIDIOC_QUERYCAP, &cap); result != 0) return result;
    const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) return -ENOTSUP;
    m_initialised = true;
    return 0;
}

int VideoCaptureDeviceV4L2::FillCapabilities(std::list<CapabilityV4L2>* capabilities) {
    if (!m_source) return -EBADF;
    int media_type_index = 0;
    for (uint32_t i = 0;; ++i) {
        v4l2_fmtdesc description{};
        description.index = i;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const int result = m_source->ioctl(VIDIOC_ENUM_FMT, &description);
        if (result == -EINVAL) break; // the end of the list
        if (result != 0) return result;
        VideoPixelFormat pixel_format;
        if (!GetPixelFormatFromSourceFourcc(description.pixelformat, &pixel_format)) continue;
        for (const auto& [width, height] : frame_sizes(*m_source, description.pixelformat)) {
            if (width == 0 || height == 0 || width % 2 || height % 2) continue; // NV12 needs even sizes
            auto intervals = frame_intervals(*m_source, description.pixelformat, width, height);
            if (intervals.empty()) intervals.push_back({0, 0}); // rate unknown
            for (const auto& period : intervals) {
                const float rate = period.numerator ? float(period.denominator) / float(period.numerator) : 0.0f;
                capabilities->emplace_back(media_type_index++,
                                           VideoCaptureFormat(gfx::Size(int(width), int(height)), rate, pixel_format),
                                           description.pixelformat, period.numerator, period.denominator);
            }
        }
    }
    return 0;
}

int VideoCaptureDeviceV4L2::AllocateAndStart(int width, int height, unsigned int frame_rate,
                                             VideoPixelFormat& pixel_format) {
    if (!m_initialised) return -EBADF;
    if (m_stream) return -EBUSY;

    std::list<CapabilityV4L2> capabilities;
    FillCapabilities(&capabilities);
    if (capabilities.empty()) return -ENODATA;

    const VideoCaptureFormat requested(gfx::Size(width, height), float(frame_rate), pixel_format);
    const CapabilityV4L2 best = GetBestMatchedCapability(requested, capabilities);
    if (best.supported_format.frame_size.width() != width || best.supported_format.frame_size.height() != height)
        return -1;
    pixel_format = best.supported_format.pixel_format;

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(width);
    format.fmt.pix.height = uint32_t(height);
    format.fmt.pix.pixelformat = best.source_fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (int result = m_source->ioctl(VIDIOC_S_FMT, &format); result != 0) return result;
    if (format.fmt.pix.pixelformat != best.source_fourcc || format.fmt.pix.width != uint32_t(width) ||
        format.fmt.pix.height != uint32_t(height))
        return -EINVAL;

    if (best.interval_numerator) {
        // Not every driver lets the rate be chosen; the capture runs at the driver's rate then.
        v4l2_streamparm parameters{};
        parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        parameters.parm.capture.timeperframe.numerator = best.interval_numerator;
        parameters.parm.capture.timeperframe.denominator = best.interval_denominator;
        m_source->ioctl(VIDIOC_S_PARM, &parameters);
    }

    uint32_t sink_fourcc = 0;
    bool pass_through = false;
    if (int result = GetSinkFourcc(format, &sink_fourcc, &pass_through); result != 0) return result;

    auto stream = std::make_shared<vnt::detail::capture_stream>(m_source);
    stream->fourcc = format.fmt.pix.pixelformat;
    stream->width = format.fmt.pix.width;
    stream->height = format.fmt.pix.height;
    stream->bytes_per_line = format.fmt.pix.bytesperline;
    if (stream->bytes_per_line == 0) {
        const bool packed_422 = stream->fourcc == V4L2_PIX_FMT_YUYV || stream->fourcc == V4L2_PIX_FMT_UYVY;
        stream->bytes_per_line = packed_422 ? 2 * stream->width : stream->width;
    }
    stream->pass_through = pass_through;

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (int result = m_source->ioctl(VIDIOC_REQBUFS, &request); result != 0) return result;
    if (request.count == 0) return -ENOMEM;

    // From here on a failure releases the buffers again (the stream's destructor), so that the
    // next attempt, or another program, finds the device free.
    for (unsigned int index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (int result = m_source->ioctl(VIDIOC_QUERYBUF, &buffer); result != 0) return result;
        void* address = m_source->io().mmap(buffer.length, m_source->fd(), off_t(buffer.m.offset));
        if (!address) return errno ? -errno : -ENOMEM;
        stream->buffers.push_back({static_cast<uint8_t*>(address), buffer.length});
    }
    for (unsigned int index = 0; index < stream->buffers.size(); ++index) {
        if (int result = stream->queue(index); result != 0) return result;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (int result = m_source->ioctl(VIDIOC_STREAMON, &type); result != 0) return result;
    stream->streaming = true;

    m_stream = std::move(stream);
    m_stop = false;
    m_capture_error = 0;
    m_thread = std::thread([this] { capture_loop(); });
    return 0;
}

void VideoCaptureDeviceV4L2::SetCallback(frame_callback callback) {
    std::lock_guard<std::mutex> guard(m_callback_lock);
    m_callback = std::move(callback);
}

void VideoCaptureDeviceV4L2::OnIncomingCapturedData(std::shared_ptr<ScopedBufferLock> lock) {
    std::lock_guard<std::mutex> guard(m_callback_lock);
    if (m_callback) m_callback(std::move(lock));
}

void VideoCaptureDeviceV4L2::OnFrameDropped() {}

int VideoCaptureDeviceV4L2::Stop() {
    if (!m_stream) return m_capture_error.load();
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(m_stream->lock);
        m_stream->streaming = false;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        result = m_stream->node->ioctl(VIDIOC_STREAMOFF, &type);
    }
    m_stream.reset();
    const int capture_error = m_capture_error.load();
    return capture_error ? capture_error : result;
}

std::shared_ptr<ScopedBufferLock> VideoCaptureDeviceV4L2::take_frame(const v4l2_buffer& buffer) {
    auto& stream = *m_stream;
    if (buffer.index >= stream.buffers.size()) return nullptr;
    const uint8_t* source = stream.buffers[buffer.index].address;
    const size_t used = buffer.bytesused ? buffer.bytesused : stream.buffers[buffer.index].length;
    const int width = int(stream.width);
    const int height = int(stream.height);
    const size_t luma = size_t(width) * size_t(height);
    const size_t frame_size = luma + luma / 2;
    const int stride = int(stream.bytes_per_line);

    if (stream.fourcc == V4L2_PIX_FMT_NV12 && stride == width && used >= frame_size) {
        // Packed NV12 needs no conversion: the frame is the capture buffer itself.
        return std::make_shared<ScopedBufferLock>(m_stream, buffer.index, stream.buffers[buffer.index].address,
                                                  frame_size);
    }

    std::vector<uint8_t> converted(frame_size);
    uint8_t* y = converted.data();
    uint8_t* uv = y + luma;
    int result = -1;
    switch (stream.fourcc) {
    case V4L2_PIX_FMT_NV12:
        if (used >= size_t(stride) * size_t(height) * 3 / 2)
            result = libyuv::NV12Copy(source, stride, source + size_t(stride) * height, stride, y, width, uv, width,
                                      width, height);
        break;
    case V4L2_PIX_FMT_YUYV:
        if (used >= size_t(stride) * size_t(height))
            result = libyuv::YUY2ToNV12(source, stride, y, width, uv, width, width, height);
        break;
    case V4L2_PIX_FMT_UYVY:
        if (used >= size_t(stride) * size_t(height))
            result = libyuv::UYVYToNV12(source, stride, y, width, uv, width, width, height);
        break;
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420: {
        const size_t chroma = size_t(stride / 2) * size_t(height / 2);
        if (used >= size_t(stride) * size_t(height) + 2 * chroma) {
            const uint8_t* first = source + size_t(stride) * height;
            const uint8_t* second = first + chroma;
            const bool swapped = stream.fourcc == V4L2_PIX_FMT_YVU420;
            result = libyuv::I420ToNV12(source, stride, swapped ? second : first, stride / 2, swapped ? first : second,
                                        stride / 2, y, width, uv, width, width, height);
        }
        break;
    }
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        result = libyuv::MJPGToNV12(source, used, y, width, uv, width, width, height, width, height);
        break;
    default:
        break;
    }
    stream.requeue(buffer.index);
    if (result != 0) return nullptr;
    return std::make_shared<ScopedBufferLock>(std::move(converted));
}

void VideoCaptureDeviceV4L2::capture_loop() {
    pthread_setname_np(pthread_self(), "v4l2 capture");
    auto& node = *m_stream->node;
    while (!m_stop) {
        try {
            int result = node.io().poll(node.fd(), kPollTimeoutMs);
            if (result == 0 || result == -EINTR) continue;
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (result > 0) result = node.ioctl(VIDIOC_DQBUF, &buffer);
            if (result == -EAGAIN) continue;
            if (result < 0) {
                char name[5];
                log().error("Capture from %s (%s) ended: %s", node.path().c_str(), FourccText(m_stream->fourcc, name),
                            std::strerror(-result));
                m_capture_error = result;
                return;
            }
            std::shared_ptr<ScopedBufferLock> frame;
            if (!(buffer.flags & V4L2_BUF_FLAG_ERROR))
                frame = take_frame(buffer);
            else
                m_stream->requeue(buffer.index);
            if (!frame) {
                OnFrameDropped();
                continue;
            }
            OnIncomingCapturedData(std::move(frame));
        } catch (const std::exception& e) {
            log().error("Frame delivery failed: %s", e.what());
        } catch (...) {
            log().error("Frame delivery failed");
        }
    }
}
