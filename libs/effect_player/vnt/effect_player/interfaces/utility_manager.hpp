#pragma once
// The engine's process-wide start and stop, as static operations a host calls directly or through
// `vnt::utility`: resource folders, the log level and the host's log receiver, diagnostics, the
// engine and resources versions, the check of the installed resources and the loading of the
// OpenGL entry points.
//
// Exported whole: hosts call the static operations and implement `log_record_callback`.
// Threads: call from the host's start-up and shutdown thread (`load_gl_functions` from the thread
// that owns the GL context); nothing here takes a lock.
#include <memory>
#include <string>
#include <vector>

#include "vnt/utils/export.hpp"
#include "vnt/utils/interfaces/hardware_class.hpp"

namespace vnt::interfaces {

// The same numbering as the engine's log levels.
enum class severity_level : int { debug = 0, info = 1, warning = 2, error = 3 };

// The host's receiver of log records. Records arrive on the thread that logs them.
class VNT_EXPORT log_record_callback {
public:
    virtual ~log_record_callback();
    // `message` is the whole record line.
    virtual void on_log_record(severity_level level, const std::string& tag, const std::string& message) = 0;
};

class VNT_EXPORT utility_manager {
public:
    virtual ~utility_manager();

    // Starts the engine's services: logging at INFO, the resource manager with the base URLs
    // "file:///", "file:///" + each path (in order) and the folders of "vantor.config", then
    // checks the installed resources (a mismatch only logs warnings). A second call before
    // `release` throws std::logic_error and leaves the running services as they are. A resource
    // folder the resource manager refuses throws its error, and nothing stays started.
    static void initialize(const std::vector<std::string>& paths);
    // Stops the services; does nothing when they are not started.
    static void release();

    // Adds or removes the base URL "file:///" + path. Before `initialize`: std::logic_error.
    static void add_resource_path(const std::string& path);
    static void remove_resource_path(const std::string& path);

    // Ends the process at once with an abnormal termination (std::abort), which the host's crash
    // handling records. Never returns.
    [[noreturn]] static void diagnostic_crash();

    static std::string cpu_env();
    static hardware_class get_hardware_class();

    // Before `initialize`: std::logic_error "Utility manager is uninialized".
    static void set_log_level(severity_level level);
    // Switches diagnostics on: the performance meters write into `folder`, the log goes to
    // "sdk_log.txt" there as well, and the report "sdk_info.txt" is written there (and to the
    // standard output). `folder` must not be empty. Before `initialize`: std::logic_error
    // "Initialize SDK Utility manager first". Diagnostics stay on after `release`.
    static void enable_diagnostics(const std::string& folder);
    // Installs the host's receiver for records at or above `level`; a null callback removes it.
    // Before `initialize`: std::logic_error "Utility manager is uninialized".
    static void set_log_record_callback(std::shared_ptr<log_record_callback> callback, severity_level level);

    static std::string get_vantor_sdk_version_string();
    static int get_vantor_sdk_version();
    static std::string get_vantor_sdk_resources_version_string();
    static int get_vantor_sdk_resources_version();
    // The last word of "resources-versions.txt" in the resource folders; empty text (and a
    // warning) when there is no such file.
    static std::string get_vantor_sdk_resources_version_archive_string();
    // Whether the installed resources version is exactly the expected one (else a warning).
    static bool check_vantor_sdk_resources_version();
    // Whether both versions agree up to their last "." (else warnings).
    static bool check_vantor_sdk_resources_version_ignore_patch();

    // Loads the engine's OpenGL entry points on the calling thread, which must own the current GL
    // context. Throws std::runtime_error "Failed to initialize OpenGL" when the context offers no
    // usable entry points.
    static void load_gl_functions();
};

} // namespace vnt::interfaces
