/*
 * Implements the device seam: a backend that forwards to the Linux system calls, a process-wide
 * choice of backend, and a handle that owns one open descriptor. Failed calls become negative
 * errno values, except mmap, which returns null. A handle keeps the backend it was opened with, so
 * replacing the current one does not affect nodes already open.
 */
#include "vnt/spal/camera/v4l2_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace vnt {

namespace {

class system_v4l2_io final : public v4l2_io {
public:
    std::vector<std::string> list_device_nodes() override {
        std::vector<std::pair<unsigned long, std::string>> nodes;
        std::error_code ec;
        // The error-code overloads keep a missing or unreadable /dev from throwing; the loop ends
        // and the names gathered so far are returned.
        for (std::filesystem::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The bare name "video" is rejected here, since an empty digit string would pass the
            // all_of test below.
            if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
            const std::string digits = name.substr(5);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
            nodes.emplace_back(std::strtoul(digits.c_str(), nullptr, 10), it->path().string());
        }
        // Pairs sort by number first, so video2 precedes video10, which sorting by name would
        // reverse.
        std::sort(nodes.begin(), nodes.end());
        std::vector<std::string> paths;
        for (auto& node : nodes) paths.push_back(std::move(node.second));
        return paths;
    }

    int open(const std::string& path, int flags) override {
        // O_CLOEXEC keeps a child process from inheriting the descriptor and holding the device
        // open.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        return fd < 0 ? -errno : fd;
    }

    int close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }

    // Interrupted calls are repeated; other errors, such as -EAGAIN from a non-blocking node, go
    // back to the caller.
    int ioctl(int fd, unsigned long request, void* arg) override {
        int result;
        do {
            result = ::ioctl(fd, request, arg);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : 0;
    }

    void* mmap(size_t length, int fd, off_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        return address == MAP_FAILED ? nullptr : address;
    }

    int munmap(void* address, size_t length) override { return ::munmap(address, length) < 0 ? -errno : 0; }

    // An interruption returns -EINTR and is not retried here, because a retry would start the full
    // timeout again. Error flags win over readiness: POLLIN together with POLLERR gives -EIO.
    int poll(int fd, int timeout_ms) override {
        pollfd entry{fd, POLLIN | POLLPRI, 0};
        const int result = ::poll(&entry, 1, timeout_ms);
        if (result < 0) return -errno;
        if (result == 0) return 0;
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return (entry.revents & POLLNVAL) ? -EBADF : -EIO;
        return 1;
    }

    ssize_t write(int fd, const void* data, size_t size) override {
        ssize_t result;
        do {
            result = ::write(fd, data, size);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : result;
    }
};

// Guards g_current, where null stands for the system backend.
std::mutex g_current_mutex;
std::shared_ptr<v4l2_io> g_current;

} // namespace

v4l2_io::~v4l2_io() = default;

std::shared_ptr<v4l2_io> v4l2_io::system() {
    static const std::shared_ptr<v4l2_io> instance = std::make_shared<system_v4l2_io>();
    return instance;
}

std::shared_ptr<v4l2_io> v4l2_io::current() {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    return g_current ? g_current : system();
}

// Returns the backend that was in effect, never null, so a test can pass it back to restore the
// earlier state.
std::shared_ptr<v4l2_io> v4l2_io::set_current(std::shared_ptr<v4l2_io> io) {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    auto previous = g_current ? g_current : system();
    g_current = std::move(io);
    return previous;
}

// Takes ownership of the descriptor, which the destructor closes through the same backend.
v4l2_handle::v4l2_handle(std::shared_ptr<v4l2_io> io, int fd, std::string path)
    : m_io(std::move(io)), m_fd(fd), m_path(std::move(path)) {}

v4l2_handle::~v4l2_handle() {
    if (m_fd >= 0) m_io->close(m_fd);
}

std::shared_ptr<v4l2_handle> v4l2_handle::open(const std::string& path, int* error, std::shared_ptr<v4l2_io> io) {
    // With O_NONBLOCK, dequeuing from an empty queue fails with EAGAIN and does not block, so
    // waiting is left to poll.
    const int fd = io->open(path, O_RDWR | O_NONBLOCK);
    if (error) *error = fd < 0 ? fd : 0;
    if (fd < 0) return nullptr;
    return std::make_shared<v4l2_handle>(std::move(io), fd, path);
}

} // namespace vnt
