#pragma once
// Test helper: records every engine log record accepted while it lives, lowering the process-wide
// level to `minimum` meanwhile (restored on destruction). Header-only: the test program links the
// engine's logger (vnt_utils or a module above it).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vnt/utils/logger.hpp"

namespace vnt::test {

struct log_entry {
    severity_level level;
    std::string tag;
    std::string line; // the whole record line
};

class log_recording {
public:
    explicit log_recording(severity_level minimum = severity_level::debug)
        : m_previous(logger::get_severity_level()),
          m_consumer(std::make_shared<log_consumer_fn>([this](severity_level level, const char* tag, const char* line) {
              std::lock_guard lock(m_mutex);
              m_entries.push_back({level, tag, line});
          })) {
        logger::set_severity_level(minimum);
        logger::add_consumer(m_consumer);
    }
    ~log_recording() {
        logger::remove_consumer(m_consumer);
        logger::set_severity_level(m_previous);
    }
    log_recording(const log_recording&) = delete;
    log_recording& operator=(const log_recording&) = delete;

    std::vector<log_entry> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Records of one tag.
    std::vector<log_entry> entries(const std::string& tag) const {
        std::vector<log_entry> found;
        for (auto& entry : entries())
            if (entry.tag == tag) found.push_back(entry);
        return found;
    }
    // Records of the tag and level whose text ends with the message.
    int count(const std::string& tag, const std::string& message, severity_level level) const {
        int n = 0;
        for (const auto& entry : entries())
            if (entry.tag == tag && entry.level == level && entry.line.size() >= message.size() &&
                entry.line.compare(entry.line.size() - message.size(), message.size(), message) == 0)
                ++n;
        return n;
    }
    // The text after the "[vnt_sdk|..][tag] " prefix.
    static std::string text(const log_entry& entry) {
        auto end = entry.line.find("] ", entry.line.find("]["));
        return end == std::string::npos ? entry.line : entry.line.substr(end + 2);
    }

private:
    severity_level m_previous;
    mutable std::mutex m_mutex;
    std::vector<log_entry> m_entries;
    log_consumer m_consumer;
};

} // namespace vnt::test
