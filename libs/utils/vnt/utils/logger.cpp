/*
 * Formats log records and hands them to a process-wide set of consumers. The level methods,
 * print() and vprint() all end in vrecord(), which drops records below the minimum level, builds
 * one line in a stack buffer and calls each consumer on the logging thread. Adding or removing a
 * consumer publishes a new list under the mutex, while the level is a separate atomic.
 */
#include "vnt/utils/logger.hpp"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace vnt {

namespace {

constexpr std::size_t record_size = 2048;

// Orders by pointer, so adding the same pointer twice has no effect, while two consumers wrapping
// the same function are separate entries.
struct by_address {
    bool operator()(const log_consumer& a, const log_consumer& b) const { return a.get() < b.get(); }
};

using consumer_list = std::vector<log_consumer>;

// Process-wide log state. The consumer set is changed under the mutex; every change publishes a
// fresh immutable list, so a record only holds the mutex long enough to take a reference to the
// current list and then calls the consumers without it (a consumer may itself log or change the set).
struct log_state {
    std::atomic<int> min_level{static_cast<int>(severity_level::info)};
    std::mutex mutex;
    std::set<log_consumer, by_address> consumers;
    std::shared_ptr<const consumer_list> published = std::make_shared<const consumer_list>();

    // The caller holds the mutex. The old list is replaced, not edited, because records on other
    // threads may still be walking it.
    void publish() { published = std::make_shared<const consumer_list>(consumers.begin(), consumers.end()); }

    std::shared_ptr<const consumer_list> current() {
        std::lock_guard lock(mutex);
        return published;
    }
};

log_state& state() {
    // Never destroyed: objects destroyed at process exit may still log.
    static log_state* s = new log_state;
    return *s;
}

// Constructed during static initialisation, before any engine code runs.
[[maybe_unused]] const log_state& initial_state = state();

void vrecord(severity_level level, const char* tag, const char* format, va_list args) {
    assert(tag != nullptr);
    assert(format != nullptr);
    log_state& s = state();
    // Checked before any formatting, so a filtered record costs little. Relaxed order is enough
    // because no other data depends on the level.
    if (static_cast<int>(level) < s.min_level.load(std::memory_order_relaxed)) return;
    std::shared_ptr<const consumer_list> consumers = s.current();
    if (consumers->empty()) return;

    char time_text[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(time_text, sizeof time_text, "%T", &local);

    char line[record_size];
    int written = std::snprintf(line, record_size - 1, "[vnt_sdk|%s|%s][%s] ", time_text, severity_name(level), tag);
    // snprintf returns the length it wanted to write, so a long tag can push n past the buffer.
    // The check below keeps the remaining size from wrapping around.
    std::size_t n = written > 0 ? static_cast<std::size_t>(written) : 0;
    if (n < record_size) {
        int text = std::vsnprintf(line + n, record_size - 1 - n, format, args);
        if (text > 0) n += static_cast<std::size_t>(text);
    }
    // A 40-character prefix with 3000 characters of text makes n 3040, which is clamped to 2047,
    // the last index. Longer records are therefore cut, not refused.
    line[std::min(n, record_size - 1)] = '\0';

    // No lock is held here, so consumers can run on several threads at once and must do their own
    // locking. An empty function is skipped, as calling it would throw.
    for (const log_consumer& consumer : *consumers) {
        log_consumer own = consumer;
        if (own && *own) (*own)(level, tag, line);
    }
}

} // namespace

const char* severity_name(severity_level level) {
    switch (level) {
    case severity_level::debug:
        return "DEBUG";
    case severity_level::info:
        return "INFO";
    case severity_level::warning:
        return "WARNING";
    case severity_level::error:
        return "ERROR";
    }
    // Reached only by a value cast from outside the enumerators.
    return "UNKNOWN";
}

// The comma expression runs the assert before a null tag could reach the std::string constructor.
logger::logger(const char* tag) : m_tag((assert(tag != nullptr), tag)) {}
logger::logger(std::string tag) : m_tag(std::move(tag)) {}

// Each generated method passes its arguments on as a va_list, since a variadic list cannot be
// forwarded directly.
#define VNT_LOGGER_LEVEL(name, level)                                                                                  \
    void logger::name(const char* format, ...) const {                                                                 \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        vrecord(level, m_tag.c_str(), format, args);                                                                   \
        va_end(args);                                                                                                  \
    }
VNT_LOGGER_LEVEL(debug, severity_level::debug)
VNT_LOGGER_LEVEL(info, severity_level::info)
VNT_LOGGER_LEVEL(warning, severity_level::warning)
VNT_LOGGER_LEVEL(error, severity_level::error)
#undef VNT_LOGGER_LEVEL

void logger::print(severity_level level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vrecord(level, tag, format, args);
    va_end(args);
}

// The caller keeps ownership of args: it calls va_end, and must not read from args again after
// this.
void logger::vprint(severity_level level, const char* tag, const char* format, va_list args) {
    vrecord(level, tag, format, args);
}

void logger::set_severity_level(severity_level level) {
    state().min_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

severity_level logger::get_severity_level() {
    return static_cast<severity_level>(state().min_level.load(std::memory_order_relaxed));
}

void logger::add_consumer(const log_consumer& consumer) {
    if (!consumer) return;
    log_state& s = state();
    std::lock_guard lock(s.mutex);
    // A duplicate leaves the set unchanged, so no new list is published.
    if (s.consumers.insert(consumer).second) s.publish();
}

void logger::remove_consumer(const log_consumer& consumer) {
    log_state& s = state();
    std::lock_guard lock(s.mutex);
    // Removing an unknown or null consumer does nothing. Records that took the earlier list still
    // reach the removed one.
    if (s.consumers.erase(consumer) != 0) s.publish();
}

void console_log_writer(severity_level level, const char* /*tag*/, const char* record) {
    // Debug and info go to standard output, everything else to standard error. The newline is
    // added here because vrecord() does not append one.
    std::FILE* stream = level == severity_level::debug || level == severity_level::info ? stdout : stderr;
    std::fprintf(stream, "%s\n", record);
}

} // namespace vnt
