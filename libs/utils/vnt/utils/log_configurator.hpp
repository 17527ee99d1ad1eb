#pragma once
// The process-wide logging set-up, owned by the engine's start-up object: the console writer from
// construction on, an optional host callback and an optional file log "sdk_log.txt". Destroying it
// removes all three from the logger's consumer set.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <functional>
#include <string>

#include "vnt/utils/logger.hpp"
#include "vnt/utils/scoped_singleton.hpp"

namespace vnt {

// Receives the level, the logger's tag and the whole record line (prefix included).
using log_record_fn = std::function<void(severity_level level, const std::string& tag, const std::string& record)>;

class log_configurator : public scoped_singleton<log_configurator> {
public:
    log_configurator();
    ~log_configurator() override;

    void set_severity_level(severity_level level);
    // Replaces the host callback (an empty function removes it) and sets the minimum level.
    void set_on_record_callback(log_record_fn callback, severity_level level);
    // Adds the file log "sdk_log.txt" in the UTF-8 folder; an existing file is truncated and every
    // record is flushed. A file that cannot be opened is reported on standard error and not added.
    void add_file_log(const std::string& directory);

private:
    void initialize();
    void deinitialize();

    bool m_is_initialized = false;
    log_consumer m_console_writer;
    log_consumer m_file_writer;
    log_consumer m_callback_writer;
};

} // namespace vnt
