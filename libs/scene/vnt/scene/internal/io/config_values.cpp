/*
 * Turns out-of-range numbers and sizes and non-relative resource names from the configuration into
 * engine errors that quote the offending value.
 */
#include "vnt/scene/internal/io/config_values.hpp"

#include <algorithm>

#include "vnt/utils/resource_manager.hpp"

namespace vnt::io {

void raise_number_out_of_range(std::string_view key, const json& value) {
    VNT_THROW("`" + std::string(key) + "`: number out of range: " + value.dump());
}

int32_t pixel_size(int64_t value, std::string_view key) {
    // Tested in 64 bits before the cast, as 4294967296 would narrow to 0 and pass.
    if (value < 0 || value > max_pixel_size)
        VNT_THROW("`" + std::string(key) + "`: size out of range: " + std::to_string(value));
    return int32_t(value);
}

bool is_model_file(std::string_view name) { return name.ends_with(".gltf") || name.ends_with(".glb"); }

void check_resource_name(const std::string& name) {
    if (name.empty() || name.rfind("$builtin$", 0) == 0) return;
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // front() needs a non-empty string, which the early return ensures. A leading backslash has
    // become "/" by now and is refused too.
    bool relative = slashed.front() != '/';
    if (relative) {
        try {
            relative = Url::Url(slashed).scheme().empty();
        } catch (const Url::UrlParseException&) {
            relative = false; // only names with a scheme and an authority have a port to refuse
        }
    }
    if (!relative) VNT_THROW("Resource names in config.json must be relative: `" + name + "`");
}

} // namespace vnt::io
