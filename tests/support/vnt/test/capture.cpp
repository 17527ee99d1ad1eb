/*
 * Points a descriptor at an unlinked temporary file with dup2 and puts the saved one back on
 * destruction, flushing the C and C++ buffers at each switch so that text lands on the right side
 * of it.
 */
#include "vnt/test/capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace vnt::test {

namespace {
void flush_all() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}
} // namespace

capture_fd::capture_fd(int fd) : m_fd(fd) {
    char name[] = "/tmp/vnt-capture-XXXXXX";
    m_file = mkstemp(name);
    if (m_file < 0) throw std::runtime_error("mkstemp failed");
    unlink(name);
    flush_all();
    m_saved = dup(fd);
    dup2(m_file, fd);
}

capture_fd::~capture_fd() {
    flush_all();
    dup2(m_saved, m_fd);
    close(m_saved);
    close(m_file);
}

std::string capture_fd::text() const {
    flush_all();
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // pread leaves alone the file offset shared with the redirected descriptor, so later
        // writes still append.
        ssize_t n = pread(m_file, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return out;
}

} // namespace vnt::test
