#include "vnt/utils/config.hpp"

#include <nlohmann/json.hpp>

#include "vnt/utils/logger.hpp"
#include "vnt/utils/path.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace vnt {
namespace {
constexpr const char* tag = "vantor.config";
}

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
    const auto document = nlohmann::json::parse(text, nullptr, true, false);
    const auto resources = document.find("resources");
    if (resources == document.end() || !resources->is_array()) return;
    for (const auto& entry : *resources) {
        auto path = utf8_to_path(entry.get<std::string>());
        if (!path.is_absolute()) path = folder / path;
        if (!std::filesystem::exists(path)) {
            logger::print(severity_level::warning, tag, "Path %s doesn't exist, skip", path_to_utf8(path).c_str());
            continue;
        }
        m_resource_manager_directories.push_back(path_to_utf8(std::filesystem::canonical(path)));
    }
}

} // namespace vnt
