/*
 * Loads vantor.config from a folder and turns it into engine limits and a list of resource
 * directories. A missing file gives a warning and leaves the defaults, while a bad limit throws
 * out of the constructor. Limits are read before the directories, so they apply even when no
 * resources are listed. The file is fetched through the resource_manager singleton, which must
 * already exist by then.
 */
#include "vnt/utils/config.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "vnt/utils/engine_limits.hpp"
#include "vnt/utils/error.hpp"
#include "vnt/utils/json_text.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {
constexpr const char* tag = "vantor.config";

// A positive whole number of the "limits" object, or `fallback` when the key is absent.
std::size_t limit_value(const nlohmann::json& limits, const char* key, std::size_t fallback) {
    const auto it = limits.find(key);
    if (it == limits.end()) return fallback;
    // Negative numbers, fractions and strings fail the first test, and zero fails the second. The
    // type check comes first because get() throws its own error on a string.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0)
        VNT_THROW(std::string("vantor.config: limits.") + key + " must be a positive whole number");
    return static_cast<std::size_t>(it->get<std::uint64_t>());
}

// The optional "limits" object: the bounds of one effect (see vnt::engine_limits).
engine_limits read_limits(const nlohmann::json& document) {
    engine_limits limits;
    const auto found = document.find("limits");
    if (found == document.end()) return limits;
    if (!found->is_object()) VNT_THROW("vantor.config: limits must be an object");
    const auto& l = *found;
    limits.script_time_limit = std::chrono::milliseconds(
        limit_value(l, "script_time_limit_ms", static_cast<std::size_t>(limits.script_time_limit.count())));
    // Sizes are given in megabytes and kept in bytes: 64 in the file becomes 64 << 20 = 67108864.
    // The default is shifted down and back up, so it has to be a whole number of megabytes to come
    // through unchanged.
    limits.script_heap_budget = limit_value(l, "script_heap_budget_mb", limits.script_heap_budget >> 20) << 20;
    limits.max_entities = limit_value(l, "max_entities", limits.max_entities);
    limits.max_parameters = limit_value(l, "max_parameters", limits.max_parameters);
    limits.max_config_bytes = limit_value(l, "max_config_mb", limits.max_config_bytes >> 20) << 20;
    limits.max_hot_reload_bytes = limit_value(l, "max_hot_reload_mb", limits.max_hot_reload_bytes >> 20) << 20;
    // The size of each kind of file, in megabytes.
    const std::pair<file_kind, std::size_t*> files[] = {
        {file_kind::texture, &limits.max_texture_file_bytes}, {file_kind::mesh, &limits.max_mesh_file_bytes},
        {file_kind::script, &limits.max_script_file_bytes},   {file_kind::shader, &limits.max_shader_bytes},
        {file_kind::audio, &limits.max_audio_file_bytes},     {file_kind::video, &limits.max_video_file_bytes},
        {file_kind::model, &limits.max_model_file_bytes},     {file_kind::other, &limits.max_other_file_bytes}};
    // The table holds pointers, so each write lands in limits, and the old value read through the
    // same pointer serves as the fallback.
    for (const auto& [kind, bytes] : files)
        *bytes = limit_value(l, engine_limits::setting_of(kind), *bytes >> 20) << 20;
    return limits;
}
} // namespace

config::config()
    : config(utf8_to_path(resource_manager::locate_directory(standard_location_type::executable_directory).str())) {}

config::config(const std::filesystem::path& folder) {
    const auto file = folder / "vantor.config";
    if (!std::filesystem::is_regular_file(file)) {
        logger::print(severity_level::warning, tag, "config file doesn't exist: %s", path_to_utf8(file).c_str());
        return;
    }
    const std::string text =
        scoped_singleton<resource_manager>::instance().get_string_data("file://" + path_to_utf8(file));
    const auto document = json_text::parse(text, "vantor.config");
    m_limits = read_limits(document);
    const auto resources = document.find("resources");
    // Absent or not an array: the directory list stays empty without a warning.
    if (resources == document.end() || !resources->is_array()) return;
    for (const auto& entry : *resources) {
        // An entry that is not a string makes get() throw, which ends construction.
        auto path = utf8_to_path(entry.get<std::string>());
        // Relative entries are taken from the folder of the config file, not from the working
        // directory.
        if (!path.is_absolute()) path = folder / path;
        if (!std::filesystem::exists(path)) {
            logger::print(severity_level::warning, tag, "Path %s doesn't exist, skip", path_to_utf8(path).c_str());
            continue;
        }
        // canonical() needs an existing path, hence the check above. It resolves links and "..",
        // and the entries keep the order of the file.
        m_resource_manager_directories.push_back(path_to_utf8(std::filesystem::canonical(path)));
    }
}

} // namespace vnt
