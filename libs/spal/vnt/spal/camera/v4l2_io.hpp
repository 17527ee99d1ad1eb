#pragma once
// The seam between the camera code and the kernel's video devices. Every open, ioctl, mmap, poll
// and write on a video node goes through the current `v4l2_io`, so tests can put a fake device
// backend in place of the system one.
//
// Exported: the application's virtual camera writes to V4L2 output nodes through the seam, and
// v4l2_devices.hpp hands hosts v4l2_handle objects.
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT v4l2_io {
public:
    virtual ~v4l2_io();

    // Paths of the video nodes ("/dev/video0", "/dev/video1", ...), ordered by their number.
    virtual std::vector<std::string> list_device_nodes() = 0;
    // A file descriptor, or -errno.
    virtual int open(const std::string& path, int flags) = 0;
    virtual int close(int fd) = 0;
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // The mapping, or nullptr with errno set.
    virtual void* mmap(size_t length, int fd, off_t offset) = 0;
    virtual int munmap(void* address, size_t length) = 0;
    // Waits until the node has a frame to dequeue: 1 ready, 0 timed out, -errno.
    virtual int poll(int fd, int timeout_ms) = 0;
    // Bytes written, or -errno.
    virtual ssize_t write(int fd, const void* data, size_t size) = 0;

    // The backend that talks to the kernel.
    static std::shared_ptr<v4l2_io> system();
    // The backend in use (the system one unless a test put another in place).
    static std::shared_ptr<v4l2_io> current();
    // Puts a backend in place (nullptr restores the system one) and returns the previous one.
    static std::shared_ptr<v4l2_io> set_current(std::shared_ptr<v4l2_io> io);
};

// An open video node; closes itself on destruction.
class VNT_EXPORT v4l2_handle {
public:
    v4l2_handle(std::shared_ptr<v4l2_io> io, int fd, std::string path);
    ~v4l2_handle();
    v4l2_handle(const v4l2_handle&) = delete;
    v4l2_handle& operator=(const v4l2_handle&) = delete;

    // Opens `path` read-write and non-blocking; nullptr and `*error` = -errno on failure.
    static std::shared_ptr<v4l2_handle> open(const std::string& path, int* error = nullptr,
                                             std::shared_ptr<v4l2_io> io = v4l2_io::current());

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    v4l2_io& io() const { return *m_io; }
    const std::shared_ptr<v4l2_io>& io_ptr() const { return m_io; }
    int ioctl(unsigned long request, void* arg) const { return m_io->ioctl(m_fd, request, arg); }

private:
    std::shared_ptr<v4l2_io> m_io;
    int m_fd;
    std::string m_path;
};

} // namespace vnt
