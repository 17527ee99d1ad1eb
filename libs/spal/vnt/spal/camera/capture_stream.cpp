/*
 * Manages a set of driver buffers mapped into this process. start() requests, maps and queues them
 * and then turns streaming on; dequeue() takes a filled one, which stays out of the driver's reach
 * until requeue() returns it. stop() ends streaming but keeps the mappings, which the destructor
 * removes. m_lock guards the streaming flag and the count of buffers with the driver, because
 * frames may be released on other threads.
 */
#include "vnt/spal/camera/capture_stream.hpp"

#include <linux/videodev2.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include <cerrno>

namespace vnt {

// `target` must hold width * height * 3 / 2 bytes: the Y plane, then interleaved UV. For 640x480
// UV starts at 307200 and the frame ends at 460800. The uncompressed cases first check `used`, so
// that a short frame is refused and not read past its end.
bool convert_to_packed_nv12(uint32_t fourcc, uint32_t frame_width, uint32_t frame_height, uint32_t bytes_per_line,
                            const uint8_t* source, size_t used, uint8_t* target) {
    const int width = int(frame_width);
    const int height = int(frame_height);
    const int stride = int(bytes_per_line);
    uint8_t* y = target;
    uint8_t* uv = target + size_t(width) * size_t(height);
    switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
        // Counts padded rows: a stride of 704 with 480 rows needs 506880 bytes, whatever the
        // visible width.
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
        // Each chroma plane has half the stride and half the rows: 320 * 240 = 76800 bytes for
        // 640x480.
        const size_t chroma = size_t(stride / 2) * size_t(height / 2);
        if (used < size_t(stride) * size_t(height) + 2 * chroma) return false;
        const uint8_t* first = source + size_t(stride) * height;
        const uint8_t* second = first + chroma;
        // YVU420 stores V before U, so the planes change places for I420ToNV12; otherwise the
        // colours would be wrong.
        const bool swapped = fourcc == V4L2_PIX_FMT_YVU420;
        return libyuv::I420ToNV12(source, stride, swapped ? second : first, stride / 2, swapped ? first : second,
                                  stride / 2, y, width, uv, width, width, height) == 0;
    }
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        // A JPEG frame has no fixed size to check against, so libyuv gets the byte count itself.
        return libyuv::MJPGToNV12(source, used, y, width, uv, width, width, height, width, height) == 0;
    default:
        return false;
    }
}

capture_stream::capture_stream(std::shared_ptr<v4l2_handle> node, uint32_t fourcc, uint32_t width, uint32_t height,
                               uint32_t bytes_per_line)
    : m_node(std::move(node)), m_fourcc(fourcc), m_width(width), m_height(height), m_bytes_per_line(bytes_per_line) {
    // For a driver that reports no stride, rows are taken as unpadded: YUYV and UYVY use two bytes
    // per pixel, so 640 pixels give 1280, and the rest use one byte per luma sample.
    if (m_bytes_per_line == 0)
        m_bytes_per_line = (fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY) ? 2 * width : width;
}

capture_stream::~capture_stream() {
    // Unmapped before the buffers are freed, since a driver may refuse to free buffers that are
    // still mapped.
    for (const auto& buffer : m_buffers) m_node->io().munmap(buffer.address, buffer.length);
    if (m_requested) {
        // A count of 0 asks the driver to free the buffers, which lets the device be set up again.
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        m_node->ioctl(VIDIOC_REQBUFS, &request);
    }
}

// The caller holds m_lock, as this changes m_with_driver. A refused buffer is not counted.
int capture_stream::queue(unsigned int index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    const int result = m_node->ioctl(VIDIOC_QBUF, &buffer);
    if (result == 0) ++m_with_driver;
    return result;
}

int capture_stream::start(unsigned int count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (int result = m_node->ioctl(VIDIOC_REQBUFS, &request); result != 0) return result;
    // Set before anything else can fail, so that the destructor frees the buffers after a partial
    // start too.
    m_requested = true;
    if (request.count == 0) return -ENOMEM;
    // Runs to the count the driver granted, which may differ from the one requested.
    for (unsigned int index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (int result = m_node->ioctl(VIDIOC_QUERYBUF, &buffer); result != 0) return result;
        // Cleared so that an old errno is not reported as the reason for a failed mapping.
        errno = 0;
        void* address = m_node->io().mmap(buffer.length, m_node->fd(), off_t(buffer.m.offset));
        if (!address) return errno ? -errno : -ENOMEM;
        m_buffers.push_back({static_cast<uint8_t*>(address), buffer.length});
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Queued before streaming is turned on, so that the driver has buffers for the first frames.
    for (unsigned int index = 0; index < m_buffers.size(); ++index)
        if (int result = queue(index); result != 0) return result;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (int result = m_node->ioctl(VIDIOC_STREAMON, &type); result != 0) return result;
    m_streaming = true;
    return 0;
}

int capture_stream::stop() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared under the lock, so a frame released later no longer queues its buffer.
    // VIDIOC_STREAMOFF takes all buffers from the driver, hence the count of 0.
    m_streaming = false;
    m_with_driver = 0;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return m_node->ioctl(VIDIOC_STREAMOFF, &type);
}

int capture_stream::dequeue(frame* taken, int timeout_ms) {
    int result = m_node->io().poll(m_node->fd(), timeout_ms);
    if (result == 0 || result == -EINTR) return 0;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (result > 0) result = m_node->ioctl(VIDIOC_DQBUF, &buffer);
    // A wakeup without a filled buffer counts as no frame, not as a failure.
    if (result == -EAGAIN) return 0;
    if (result < 0) return result;
    *taken = frame{};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The number left with the driver after this one: with 4 queued, the first frame reports
        // 3.
        taken->with_driver = --m_with_driver;
    }
    taken->index = buffer.index;
    taken->error = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
    // An index outside the mapped buffers leaves `data` null, which take_frame() and convert()
    // test for.
    if (buffer.index < m_buffers.size()) {
        taken->data = m_buffers[buffer.index].address;
        // Where the driver reports no byte count, the whole buffer is taken as filled.
        taken->used = buffer.bytesused ? buffer.bytesused : m_buffers[buffer.index].length;
    }
    return 1;
}

void capture_stream::requeue(unsigned int index) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_streaming) queue(index);
}

bool capture_stream::is_packed_nv12(const frame& taken) const {
    // Padding rules out direct use: at width 640 a stride of 640 passes, while 704 has to go
    // through convert().
    return m_fourcc == V4L2_PIX_FMT_NV12 && m_bytes_per_line == m_width && taken.used >= frame_size();
}

bool capture_stream::convert(const frame& taken, uint8_t* target) const {
    return taken.data &&
           convert_to_packed_nv12(m_fourcc, m_width, m_height, m_bytes_per_line, taken.data, taken.used, target);
}

} // namespace vnt
