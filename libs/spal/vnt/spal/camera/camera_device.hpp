#pragma once
// One V4L2 capture device: lists what it offers, starts capture at the offer that best matches a
// requested size, delivers every frame as one contiguous packed NV12 buffer to a frame callback on
// its own capture thread, and stops.
//
// Results are 0 for success and a negative errno code for failures; -1 from AllocateAndStart means
// that the best offer does not have the requested size.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vnt/spal/camera/capture_formats.hpp"
#include "vnt/spal/camera/capture_stream.hpp"
#include "vnt/spal/camera/v4l2_io.hpp"

// One delivered frame: either a memory-mapped capture buffer, handed back to the device when the
// last holder lets go (on any thread, also after the device is gone), or a converted copy.
// The data is one contiguous frame whose rows follow each other without gaps.
class ScopedBufferLock {
public:
    ScopedBufferLock(std::shared_ptr<vnt::capture_stream> stream, unsigned int index, uint8_t* data, size_t length);
    ScopedBufferLock(std::vector<uint8_t> converted);
    ~ScopedBufferLock();
    ScopedBufferLock(const ScopedBufferLock&) = delete;
    ScopedBufferLock& operator=(const ScopedBufferLock&) = delete;

    uint8_t* data() const { return m_data; }
    size_t length() const { return m_length; }

private:
    std::shared_ptr<vnt::capture_stream> m_stream;
    unsigned int m_index = 0;
    std::vector<uint8_t> m_converted;
    uint8_t* m_data = nullptr;
    size_t m_length = 0;
};

class VideoCaptureDeviceV4L2 {
public:
    using frame_callback = std::function<void(std::shared_ptr<ScopedBufferLock>)>;

    // Takes an open video node.
    explicit VideoCaptureDeviceV4L2(std::shared_ptr<vnt::v4l2_handle> source);
    ~VideoCaptureDeviceV4L2();
    VideoCaptureDeviceV4L2(const VideoCaptureDeviceV4L2&) = delete;
    VideoCaptureDeviceV4L2& operator=(const VideoCaptureDeviceV4L2&) = delete;

    // Checks that the node captures video with streaming I/O.
    int Init();
    // Chooses the offer that best matches the request; when its size is exactly the requested one,
    // programs the device, maps its buffers, starts streaming and the capture thread, and writes the
    // delivered pixel format into `pixel_format`.
    int AllocateAndStart(int width, int height, unsigned int frame_rate, VideoPixelFormat& pixel_format);
    // Appends the device's offers: every readable fourcc, frame size and frame interval.
    int FillCapabilities(std::list<CapabilityV4L2>* capabilities);
    void SetCallback(frame_callback callback);
    void OnIncomingCapturedData(std::shared_ptr<ScopedBufferLock> lock);
    void OnFrameDropped();
    // Stops the capture thread and streaming and waits for them. Frames still held stay valid.
    int Stop();

    // The result that ended capture on its own (a lost device), 0 while capture runs or stopped.
    int capture_error() const { return m_capture_error.load(); }

private:
    void capture_loop();
    std::shared_ptr<ScopedBufferLock> take_frame(const vnt::capture_stream::frame& taken);

    std::shared_ptr<vnt::v4l2_handle> m_source;
    bool m_initialised = false;
    std::shared_ptr<vnt::capture_stream> m_stream;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_capture_error{0};
    std::mutex m_callback_lock;
    frame_callback m_callback;
};
