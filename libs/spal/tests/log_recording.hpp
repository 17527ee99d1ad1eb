/*
 * Keeps the engine's log records in memory so that a test can count the ones it expects. The
 * constructor registers a consumer and the destructor removes it, so only records logged during
 * the object's life are seen. A mutex guards the list, as records may come from other threads.
 */
#pragma once
// Records the engine log records of a test.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vnt/utils/logger.hpp"

namespace vnt::test {

class log_recording {
public:
    log_recording()
        : m_consumer(std::make_shared<log_consumer_fn>([this](severity_level level, const char* tag, const char* record) {
              std::lock_guard<std::mutex> guard(m_lock);
              m_records.push_back({level, tag, record});
          }))
    {
        logger::add_consumer(m_consumer);
    }
    ~log_recording() { logger::remove_consumer(m_consumer); }

    struct record {
        severity_level level;
        std::string tag;
        std::string text;
    };
    // Records of the tag whose text ends with the message.
    int count(const std::string& tag, const std::string& message, severity_level level) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        // The size test comes first because the subtraction would wrap around for a text shorter
        // than the message.
        for (const auto& r : m_records)
            if (r.tag == tag && r.level == level && r.text.size() >= message.size() &&
                r.text.compare(r.text.size() - message.size(), message.size(), message) == 0)
                ++n;
        return n;
    }

private:
    mutable std::mutex m_lock;
    std::vector<record> m_records;
    // Last member, so the lock and the list its lambda uses are constructed before it.
    log_consumer m_consumer;
};

} // namespace vnt::test
