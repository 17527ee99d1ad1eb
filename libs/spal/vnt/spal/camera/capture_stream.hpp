#pragma once
// The buffers of one V4L2 capture node: memory-mapped, queued, handed out frame by frame and given
// back, and the conversion of a captured frame into packed NV12 (a Y plane of width x height bytes
// followed by interleaved UV rows of width bytes, no gaps).
//
// Formats read: NV12, YUYV, UYVY, YUV420, YVU420 and MJPEG/JPEG (fourccs as the kernel spells them).
// Results are 0 for success and a negative errno code for failures.
//
// Exported: the engine's capture device and the application's camera both capture through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vnt/spal/camera/v4l2_io.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

// Converts one captured frame of `fourcc` (rows `bytes_per_line` apart, `used` bytes) into packed
// NV12 at `target` (width * height * 3 / 2 bytes); false when the bytes do not make a frame or the
// format is not one of those above.
VNT_EXPORT bool convert_to_packed_nv12(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t bytes_per_line,
                                       const uint8_t* source, size_t used, uint8_t* target);

// Shared by its owner and every frame that still holds a buffer, so the mappings (and the open
// node behind them) live until the last of them is gone.
class VNT_EXPORT capture_stream {
public:
    // One dequeued buffer. `data` is nullptr when the driver named a buffer that is not mapped.
    struct frame {
        unsigned int index = 0;
        uint8_t* data = nullptr;
        size_t used = 0;     // bytes the driver filled (the buffer's length when it does not say)
        bool error = false;  // the driver flagged the frame as damaged
        int with_driver = 0; // buffers still queued with the driver after this one was taken
    };

    // `bytes_per_line` 0 means rows without padding for the format.
    capture_stream(std::shared_ptr<v4l2_handle> node, uint32_t fourcc, uint32_t width, uint32_t height,
                   uint32_t bytes_per_line);
    // Unmaps the buffers and hands them back to the driver.
    ~capture_stream();
    capture_stream(const capture_stream&) = delete;
    capture_stream& operator=(const capture_stream&) = delete;

    // Requests `count` mapped buffers, maps and queues all the driver grants and starts streaming.
    // After a failure the destructor releases what was taken.
    int start(unsigned int count);
    // Stops streaming; buffers still held by frames stay mapped.
    int stop();
    // Waits up to `timeout_ms` for a frame: 1 with `*taken` filled, 0 when none came (timeout,
    // interrupted, not ready), or the failure that ended capture.
    int dequeue(frame* taken, int timeout_ms);
    // Hands a buffer back to the driver, unless streaming has stopped meanwhile. Any thread.
    void requeue(unsigned int index);

    // Whether the frame is packed NV12 already, usable as it is.
    bool is_packed_nv12(const frame& taken) const;
    // Converts the frame into packed NV12 at `target` (frame_size() bytes).
    bool convert(const frame& taken, uint8_t* target) const;
    size_t frame_size() const { return size_t(m_width) * m_height * 3 / 2; }

    v4l2_handle& node() const { return *m_node; }
    size_t buffer_count() const { return m_buffers.size(); }
    uint32_t fourcc() const { return m_fourcc; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t bytes_per_line() const { return m_bytes_per_line; }

private:
    struct mapping {
        uint8_t* address = nullptr;
        size_t length = 0;
    };

    int queue(unsigned int index); // under the lock

    std::shared_ptr<v4l2_handle> m_node;
    uint32_t m_fourcc;
    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bytes_per_line;
    std::vector<mapping> m_buffers;
    bool m_requested = false;
    std::mutex m_lock;
    bool m_streaming = false;
    int m_with_driver = 0; // buffers queued and not yet dequeued
};

} // namespace vnt
