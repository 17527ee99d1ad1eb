/*
 * Takes a non-blocking flock on a file and keeps the descriptor open as the lock. A failed attempt
 * reads the holder's process id instead, which runsThisProgram can then check.
 */
#include "glimmerly/services/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace glimmerly {

instance_lock::instance_lock(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // Opened without O_TRUNC, since a start that loses the lock still has to read the id in it.
    m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            m_state = state::held_elsewhere;
            char text[32] = {};
            // The buffer is zeroed and one byte is held back, so atol sees terminated text; it
            // stops at the newline.
            if (::pread(m_fd, text, sizeof text - 1, 0) > 0) m_holder = static_cast<pid_t>(std::atol(text));
        }
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_state = state::taken;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_fd, 0) == 0) (void)!::pwrite(m_fd, pid.data(), pid.size(), 0);
}

instance_lock::~instance_lock() {
    // Closing the descriptor lets the lock go.
    if (m_fd >= 0) ::close(m_fd);
}

bool runsThisProgram(pid_t pid) {
    if (pid <= 0) return false;
    std::error_code error;
    const auto other = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return false;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return !error && other == self;
}

} // namespace glimmerly
