/*
 * Derives file paths and a bare host name by string handling alone; nothing here checks that a
 * path exists.
 */
#include "glimmerly/shell/application_files.hpp"

namespace glimmerly {

namespace {

std::string modelsFolder(const environment_lookup& environment) {
    const auto value = [&](const char* name) {
        // An unset variable gives a null pointer, which std::string must not be built from; as an
        // empty text it falls through to the next choice.
        const char* v = environment(name);
        return std::string(v ? v : "");
    };
    if (const std::string models = value("VNT_MODEL_DIR"); !models.empty()) return models;
    if (const std::string cache = value("XDG_CACHE_HOME"); !cache.empty()) return cache + "/glimmerly/models";
    if (const std::string home = value("HOME"); !home.empty()) return home + "/.cache/glimmerly/models";
    return "";
}

} // namespace

application_files applicationFiles(const std::string& executable_folder, const environment_lookup& environment) {
    const std::string folder = executable_folder.empty() ? installed_files_folder : executable_folder;
    return {folder + "/resources", folder + "/noCamerav3.png", modelsFolder(environment)};
}

// Without a colon, find gives npos and substr keeps the whole text; "localhost:8080" gives
// "localhost".
std::string hostWithoutPort(const std::string& host_setting) { return host_setting.substr(0, host_setting.find(':')); }

} // namespace glimmerly
