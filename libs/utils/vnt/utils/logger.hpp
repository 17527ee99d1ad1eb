#pragma once
// Tagged engine logging: printf-style records per severity, a process-wide minimum severity and a
// process-wide set of consumers that receive each accepted record as one formatted line
// "[vnt_sdk|HH:MM:SS|LEVEL][tag] text" (at most 2046 characters).
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <cstdarg>
#include <functional>
#include <memory>
#include <string>

namespace vnt {

enum class severity_level : int { debug = 0, info = 1, warning = 2, error = 3 };

// Printed name of a level: "DEBUG", "INFO", "WARNING", "ERROR".
const char* severity_name(severity_level level);

using log_consumer_fn = std::function<void(severity_level level, const char* tag, const char* record)>;
using log_consumer = std::shared_ptr<log_consumer_fn>;

class logger {
public:
    explicit logger(const char* tag);
    explicit logger(std::string tag);

    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const char* tag() const { return m_tag.c_str(); }

    static void print(severity_level level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // The same with an argument list, for callers that forward their own variable arguments.
    static void vprint(severity_level level, const char* tag, const char* format, va_list args)
        __attribute__((format(printf, 3, 0)));
    static void set_severity_level(severity_level level);
    static severity_level get_severity_level();
    static void add_consumer(const log_consumer& consumer);
    static void remove_consumer(const log_consumer& consumer);

private:
    std::string m_tag;
};

// The console consumer: DEBUG and INFO to standard output, WARNING and ERROR to standard error.
void console_log_writer(severity_level level, const char* tag, const char* record);

} // namespace vnt
