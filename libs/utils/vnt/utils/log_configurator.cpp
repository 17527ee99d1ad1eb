/*
 * Connects up to three consumers to the process-wide logger: console, file and host callback. Each
 * is kept as a member because the logger identifies a consumer by its pointer, so removal needs
 * the same one that was added.
 */
#include "vnt/utils/log_configurator.hpp"

#include <cassert>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "vnt/utils/path.hpp"

namespace vnt {

namespace {

// The stream of a file log; records from several threads are written one at a time.
struct log_file {
    std::mutex mutex;
    std::ofstream stream;
};

} // namespace

log_configurator::log_configurator() { initialize(); }

log_configurator::~log_configurator() { deinitialize(); }

void log_configurator::initialize() {
    if (m_is_initialized) return;
    m_is_initialized = true;
    m_console_writer = std::make_shared<log_consumer_fn>(console_log_writer);
    logger::add_consumer(m_console_writer);
}

void log_configurator::deinitialize() {
    m_is_initialized = false;
    // Unset writers are skipped. A record already being delivered on another thread holds its own
    // references, so a writer may still be called after its removal.
    for (log_consumer* writer : {&m_console_writer, &m_file_writer, &m_callback_writer}) {
        if (!*writer) continue;
        logger::remove_consumer(*writer);
        writer->reset();
    }
}

void log_configurator::set_severity_level(severity_level level) { logger::set_severity_level(level); }

void log_configurator::set_on_record_callback(log_record_fn callback, severity_level level) {
    if (m_callback_writer) {
        logger::remove_consumer(m_callback_writer);
        m_callback_writer.reset();
    }
    // The level is set even when the callback is empty, and it applies to every consumer, not just
    // the callback.
    logger::set_severity_level(level);
    if (!callback) return;
    m_callback_writer = std::make_shared<log_consumer_fn>(
        [callback = std::move(callback)](severity_level record_level, const char* tag, const char* record) {
            callback(record_level, std::string(tag), std::string(record));
        });
    logger::add_consumer(m_callback_writer);
}

void log_configurator::add_file_log(const std::string& directory) {
    assert(!m_file_writer && "m_file_writer already added");
    // Where assert is disabled, a second call leaves the first file log in place.
    if (m_file_writer) return;
    const std::string name = path_to_utf8(utf8_to_path(directory) / "sdk_log.txt");
    auto file = std::make_shared<log_file>();
    file->stream.open(utf8_to_path(name), std::ios::out);
    if (!file->stream.is_open()) {
        std::fprintf(stderr, "VantorSDK: cannot open the log file %s\n", name.c_str());
        // m_file_writer is still empty here, so a later call may try again.
        return;
    }
    // The lambda shares ownership of the stream and its mutex, so both last as long as the
    // consumer.
    m_file_writer = std::make_shared<log_consumer_fn>([file](severity_level, const char*, const char* record) {
        std::lock_guard lock(file->mutex);
        file->stream << record << std::endl;
    });
    logger::add_consumer(m_file_writer);
}

} // namespace vnt
