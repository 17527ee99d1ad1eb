/*
 * Lets tests observe and control the order of work across threads. The journal records lines under
 * a mutex, and the gate holds threads in pass until a test calls open, so a test can wait for
 * arrivals, check the state and then release them.
 */
#include "vnt/recognizer/testing/test_features.hpp"

#include <algorithm>
#include <chrono>

namespace vnt::test {

void journal::add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

std::vector<std::string> journal::lines() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads add lines.
    return m_lines;
}

std::size_t journal::count(const std::string& line) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
}

long journal::index_of(const std::string& line) const {
    std::lock_guard lock(m_mutex);
    auto found = std::find(m_lines.begin(), m_lines.end(), line);
    return found == m_lines.end() ? -1 : static_cast<long>(found - m_lines.begin());
}

// The arrival is counted and announced before blocking, which lets wait_arrivals see a thread that
// is still held. Once opened, the gate stays open and later calls do not wait.
void gate::pass() {
    std::unique_lock lock(m_mutex);
    ++m_arrivals;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_open; });
}

void gate::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

bool gate::wait_arrivals(int n) {
    std::unique_lock lock(m_mutex);
    // The timeout only guards against a hanging test.
    return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_arrivals >= n; });
}

int gate::arrivals() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

std::string feature_name(int n) { return "test" + std::to_string(n); }

} // namespace vnt::test
