/*
 * Turns one V4L2 node into a series of NV12 frames. Init() must succeed before AllocateAndStart(),
 * which enumerates the offers, picks one, programs the driver and starts the capture thread. That
 * thread dequeues buffers from the capture_stream, wraps or converts each usable one and passes it
 * to the callback. Wrapped frames share ownership of the stream, so its mapped memory outlives
 * Stop() until the last of them is released.
 */
#include "vnt/spal/camera/camera_device.hpp"

#include <linux/videodev2.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "vnt/spal/camera/capture_stream.hpp"
#include "vnt/utils/logger.hpp"

namespace {

// The count asked for; the driver may grant another. A pass-through frame keeps its buffer from
// the driver while it is held, so a consumer that holds them all stalls capture.
constexpr unsigned int kBufferCount = 4;
// Also bounds how long an idle capture thread takes to notice the stop flag.
constexpr int kPollTimeoutMs = 100;

// Sizes offered for devices that describe their frame sizes as a range.
constexpr std::pair<uint32_t, uint32_t> kRangeSizes[] = {
    {320, 240}, {480, 320}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}, {3840, 2160},
};

const vnt::logger& log() {
    static const vnt::logger instance("v4l2_capture_device");
    return instance;
}

// Steps count from min, not from zero: with min 160 and step 16, 320 fits and 328 does not. A step
// of 0 or 1 accepts the whole range and keeps the modulo from dividing by zero.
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
        // Any failure ends the list, so a driver without this call yields an empty one, which
        // FillCapabilities() turns into an offer of unknown rate.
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
        // Cross-multiplied test for 1/30 lying between the shortest and longest interval, in 64
        // bits so that the products cannot overflow. A range of 1/60 to 1/5 passes, as 30 <= 60
        // and 30 >= 5. A minimum of 1/30 is listed twice, and the best-match search keeps the
        // earlier one.
        if (min.numerator && max.denominator && uint64_t(min.numerator) * 30 <= uint64_t(min.denominator) &&
            uint64_t(max.numerator) * 30 >= uint64_t(max.denominator))
            intervals.push_back({1, 30});
        // A range is described by a single entry, so there is no further index to ask for.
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
    // Also reached when a range holds none of kRangeSizes.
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

ScopedBufferLock::ScopedBufferLock(std::shared_ptr<vnt::capture_stream> stream, unsigned int index, uint8_t* data,
                                   size_t length)
    : m_stream(std::move(stream)), m_index(index), m_data(data), m_length(length) {}

// Members are initialised in the order of their declaration, so m_converted already owns the bytes
// when m_data and m_length read it. m_stream stays empty, which leaves the destructor nothing to
// requeue.
ScopedBufferLock::ScopedBufferLock(std::vector<uint8_t> converted)
    : m_converted(std::move(converted)), m_data(m_converted.data()), m_length(m_converted.size()) {}

ScopedBufferLock::~ScopedBufferLock() {
    // Once the stream has stopped, requeue() does nothing. Releasing m_stream after this body may
    // then destroy the stream and unmap the buffers.
    if (m_stream) m_stream->requeue(m_index);
}

VideoCaptureDeviceV4L2::VideoCaptureDeviceV4L2(std::shared_ptr<vnt::v4l2_handle> source)
    : m_source(std::move(source)) {}

VideoCaptureDeviceV4L2::~VideoCaptureDeviceV4L2() {
    // Joins the capture thread first, so that it cannot be delivering a frame while the members
    // are destroyed.
    Stop();
    std::lock_guard<std::mutex> guard(m_callback_lock);
    m_callback = nullptr;
}

int VideoCaptureDeviceV4L2::Init() {
    if (!m_source) return -EBADF;
    v4l2_capability cap{};
    if (int result = m_source->ioctl(VIDIOC_QUERYCAP, &cap); result != 0) return result;
    // One device can own several nodes. `capabilities` covers the whole device and `device_caps`
    // the opened node, so the latter is used where the driver fills it in; otherwise a metadata
    // node could pass for a capture node.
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
            // The zero numerator later makes AllocateAndStart() leave the driver's rate alone.
            if (intervals.empty()) intervals.push_back({0, 0}); // rate unknown
            for (const auto& period : intervals) {
                // The rate is the inverse of the interval: 1/30 gives 30, and 1001/30000 gives
                // about 29.97.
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
    // Stays busy until Stop() resets the stream, even when capture has already ended with an
    // error.
    if (m_stream) return -EBUSY;

    std::list<CapabilityV4L2> capabilities;
    FillCapabilities(&capabilities);
    // Only an empty list counts as a failure: offers found before an enumeration error are still
    // used.
    if (capabilities.empty()) return -ENODATA;

    const VideoCaptureFormat requested(gfx::Size(width, height), float(frame_rate), pixel_format);
    const CapabilityV4L2 best = GetBestMatchedCapability(requested, capabilities);
    // Size outranks rate in the match, so a different size here means that no offer has the
    // requested one. For 1280x720 at 30, an offer of 1280x720 at 10 beats 640x480 at 30.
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
    // VIDIOC_S_FMT may adjust the request and still succeed, so the values the driver wrote back
    // are compared with what was asked.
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
    bool pass_through = false; // NV12 passes through; the stream converts everything else
    if (int result = GetSinkFourcc(format, &sink_fourcc, &pass_through); result != 0) return result;

    // From here on a failure releases the buffers again (the stream's destructor), so that the
    // next attempt, or another program, finds the device free.
    auto stream = std::make_shared<vnt::capture_stream>(m_source, format.fmt.pix.pixelformat, format.fmt.pix.width,
                                                        format.fmt.pix.height, format.fmt.pix.bytesperline);
    if (int result = stream->start(kBufferCount); result != 0) return result;

    m_stream = std::move(stream);
    // The thread reads m_stream and m_stop and may write m_capture_error, so all three are set
    // before it starts.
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
    // The lock is held during the callback, so once SetCallback() returns, the previous callback
    // is neither running nor called again. The mutex is not recursive: a callback must not call
    // SetCallback() on this device.
    std::lock_guard<std::mutex> guard(m_callback_lock);
    if (m_callback) m_callback(std::move(lock));
}

void VideoCaptureDeviceV4L2::OnFrameDropped() {}

int VideoCaptureDeviceV4L2::Stop() {
    // A repeated call returns the last capture error again.
    if (!m_stream) return m_capture_error.load();
    m_stop = true;
    // capture_loop() holds a plain reference to the stream, so the thread must be gone before
    // m_stream is reset. For the same reason Stop() must not be called from the frame callback,
    // which runs on that thread.
    if (m_thread.joinable()) m_thread.join();
    const int result = m_stream->stop();
    m_stream.reset();
    const int capture_error = m_capture_error.load();
    return capture_error ? capture_error : result;
}

// Decides who gives the buffer back: a wrapped frame does so in its destructor, while a converted
// one needs the buffer only for the copy.
std::shared_ptr<ScopedBufferLock> VideoCaptureDeviceV4L2::take_frame(const vnt::capture_stream::frame& taken) {
    auto& stream = *m_stream;
    if (!taken.data) return nullptr;
    if (stream.is_packed_nv12(taken)) {
        // Packed NV12 needs no conversion: the frame is the capture buffer itself.
        return std::make_shared<ScopedBufferLock>(m_stream, taken.index, taken.data, stream.frame_size());
    }
    std::vector<uint8_t> converted(stream.frame_size());
    const bool ok = stream.convert(taken, converted.data());
    // Requeued whether or not the conversion worked, and before delivery, so a slow consumer of
    // converted frames does not keep buffers from the driver.
    stream.requeue(taken.index);
    if (!ok) return nullptr;
    return std::make_shared<ScopedBufferLock>(std::move(converted));
}

void VideoCaptureDeviceV4L2::capture_loop() {
    pthread_setname_np(pthread_self(), "v4l2 capture");
    auto& stream = *m_stream;
    while (!m_stop) {
        try {
            vnt::capture_stream::frame taken;
            const int result = stream.dequeue(&taken, kPollTimeoutMs);
            // No frame within the timeout: the loop tests the stop flag again.
            if (result == 0) continue;
            if (result < 0) {
                char name[5];
                log().error("Capture from %s (%s) ended: %s", stream.node().path().c_str(),
                            FourccText(stream.fourcc(), name), std::strerror(-result));
                // Only the thread ends here; the stream and its buffers remain until Stop(), which
                // returns this error.
                m_capture_error = result;
                return;
            }
            std::shared_ptr<ScopedBufferLock> frame;
            // A frame flagged as damaged is not delivered, but its buffer must still go back or
            // the driver would run out of them.
            if (!taken.error)
                frame = take_frame(taken);
            else
                stream.requeue(taken.index);
            if (!frame) {
                OnFrameDropped();
                continue;
            }
            OnIncomingCapturedData(std::move(frame));
        } catch (const std::exception& e) {
            // Unwinding has released the loop's hold on the frame, so an exception from the
            // callback costs one frame and capture goes on.
            log().error("Frame delivery failed: %s", e.what());
        } catch (...) {
            log().error("Frame delivery failed");
        }
    }
}
