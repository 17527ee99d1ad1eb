#pragma once
// The engine's start-up object for hosts: its lifetime brackets the engine's use. The constructor
// starts the process-wide services with the host's resource folders (and switches diagnostics on
// when a diagnostics folder is given); the destructor stops them. See
// `vnt::interfaces::utility_manager` for the operations underneath.
//
// Exported: hosts construct it before their first effect player and destroy it after the last.
#include <memory>
#include <string>
#include <vector>

#include "vnt/effect_player/interfaces/utility_manager.hpp"
#include "vnt/utils/export.hpp"

namespace vnt {

class VNT_EXPORT utility {
public:
    // Throws what `utility_manager::initialize` throws; an empty `diagnostics_directory` leaves
    // diagnostics off.
    utility(const std::vector<std::string>& paths, const std::string& diagnostics_directory);
    ~utility();
    // A copy would stop the engine a second time.
    utility(const utility&) = delete;
    // Nothing to copy: both objects stand for the same running engine.
    utility& operator=(const utility&) = default;

    // Loads the engine's OpenGL entry points on the calling thread, which must own the current GL
    // context; call it before the first effect player is created. Throws std::runtime_error
    // "Failed to initialize OpenGL" when the context offers no usable entry points.
    static void load_gl_functions();

    // Installs the host's log receiver (a null callback removes it).
    void set_log_record_callback(std::shared_ptr<interfaces::log_record_callback> callback,
                                 interfaces::severity_level level);
};

} // namespace vnt
