#pragma once
// A fake kernel for the camera code: video nodes that live in memory behind the same seam as the
// real ones. Cameras produce a generated test pattern, the frames of a video or image file, or
// exact bytes a test supplies, in the fourccs, sizes and rates they are given; buffers are
// "memory-mapped" from heap blocks that are freed only when unmapped. A node whose buffer queue is
// owned by one open file answers EBUSY to every other file that sets a format or asks for buffers,
// as V4L2 drivers do. Output nodes (like v4l2loopback) record every frame written to them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vnt/spal/camera/v4l2_io.hpp"

namespace vnt::fake {

struct frame_size {
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> rates = {30}; // frames per second
};

struct format {
    uint32_t fourcc;
    std::vector<frame_size> sizes;
    uint32_t row_padding = 0; // bytes added to every row (NV12, YUYV)
};

// Exact frame bytes for (frame number, fourcc, width, height, bytes per line).
using raw_source = std::function<std::vector<uint8_t>(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t)>;

struct camera {
    std::string name = "Fake Camera";
    std::string driver = "fake_v4l2";
    std::string bus_info = "fake:0";
    std::vector<format> formats;
    std::string file; // a video or image file (OpenCV) to play instead of the test pattern
    raw_source raw;   // exact bytes instead of the test pattern
};

struct node_statistics {
    int open_files = 0;
    int mapped_buffers = 0;
    int queued_buffers = 0; // buffers the driver holds (queued or filled, not yet dequeued)
    bool streaming = false;
    bool owned = false;
    uint64_t frames_delivered = 0;
    uint32_t fourcc = 0, width = 0, height = 0, bytes_per_line = 0;
    uint32_t interval_numerator = 0, interval_denominator = 0;
};

class backend final : public v4l2_io {
public:
    backend();
    ~backend() override;

    // Adds a node; the number decides its path ("/dev/video<number>") and its place in the order.
    // Without a number the node gets the next free one.
    std::string add_camera(camera spec, int number = -1);
    std::string add_metadata_node(std::string name, int number = -1);
    std::string add_output_node(std::string name = "Dummy video device", int number = -1);
    // The node disappears: open files keep working until they see ENODEV.
    void unplug(const std::string& path);
    // The next ioctl `request` on the node fails with -error.
    void fail_next(const std::string& path, unsigned long request, int error);

    node_statistics statistics(const std::string& path);
    // Frames written to an output node, and the format set on it.
    std::vector<std::vector<uint8_t>> written_frames(const std::string& path);

    std::vector<std::string> list_device_nodes() override;
    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    void* mmap(size_t length, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    int poll(int fd, int timeout_ms) override;
    ssize_t write(int fd, const void* data, size_t size) override;

    struct node;

private:
    std::string add_node(std::shared_ptr<node> entry, int number);
    node* node_of(int fd);

    struct state;
    std::unique_ptr<state> m;
};

// Puts a fake backend in place for its lifetime and restores the previous one.
class scoped_backend {
public:
    scoped_backend();
    ~scoped_backend();
    backend& operator*() const { return *m_backend; }
    backend* operator->() const { return m_backend.get(); }
    const std::shared_ptr<backend>& get() const { return m_backend; }

private:
    std::shared_ptr<backend> m_backend;
    std::shared_ptr<v4l2_io> m_previous;
};

} // namespace vnt::fake
