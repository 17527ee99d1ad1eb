#pragma once
// The engine's optional configuration file "vantor.config" beside the executable: a JSON object
// whose "resources" array lists further resource folders (absolute, or relative to the file's
// folder). Missing folders are skipped with a warning; invalid JSON or a non-string entry throws.
// Its optional "limits" object bounds what one effect may take (vnt::engine_limits), with the keys
// "script_time_limit_ms", "script_heap_budget_mb", "max_entities", "max_parameters",
// "max_config_mb", "max_hot_reload_mb" and the sizes of files by kind ("max_texture_file_mb", "max_mesh_file_mb",
// "max_script_file_mb", "max_shader_mb", "max_audio_file_mb", "max_video_file_mb",
// "max_model_file_mb", "max_other_file_mb"), each a positive whole number.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <filesystem>
#include <string>
#include <vector>

#include "vnt/utils/engine_limits.hpp"

namespace vnt {

class config {
public:
    // Reads "vantor.config" from the folder of the running executable.
    config();
    // Reads "vantor.config" from `folder`.
    explicit config(const std::filesystem::path& folder);

    // Absolute, canonical folders in UTF-8, in the order the file lists them.
    const std::vector<std::string>& resource_manager_directories() const { return m_resource_manager_directories; }

    // The file's limits, the defaults where it names none.
    const engine_limits& limits() const { return m_limits; }

private:
    std::vector<std::string> m_resource_manager_directories;
    engine_limits m_limits;
};

} // namespace vnt
