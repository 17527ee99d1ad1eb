#pragma once
#include <string>

namespace vnt::test {

// Redirects a standard stream (1 = output, 2 = error) into a temporary file for its lifetime;
// `text` flushes and returns what was written so far. Captures C and C++ writes alike.
class capture_fd {
public:
    explicit capture_fd(int fd);
    ~capture_fd();
    capture_fd(const capture_fd&) = delete;
    capture_fd& operator=(const capture_fd&) = delete;
    std::string text() const;

private:
    int m_fd;
    int m_saved = -1;
    int m_file = -1;
};

struct capture_stdout : capture_fd {
    capture_stdout() : capture_fd(1) {}
};
struct capture_stderr : capture_fd {
    capture_stderr() : capture_fd(2) {}
};

} // namespace vnt::test
