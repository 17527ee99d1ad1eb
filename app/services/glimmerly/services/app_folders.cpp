/*
 * Locates the per-user data folder and the folder of the running program on Linux. Failure is an
 * empty result, not an exception, so callers have to test for it.
 */
#include "glimmerly/services/app_folders.hpp"

#include <cstdlib>
#include <iostream>
#include <limits.h>
#include <unistd.h>

namespace glimmerly {

namespace {
// An environment variable holding an absolute folder; empty when it is unset or relative.
std::filesystem::path absoluteFolderFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return std::filesystem::path(value);
}

// Normalising first also catches spellings such as /tmp/.. that lead back to the root.
bool isRoot(const std::filesystem::path& folder) { return folder.lexically_normal().relative_path().empty(); }
} // namespace

std::filesystem::path getLocalAppDataFolder() {
    if (auto data = absoluteFolderFromEnv("XDG_DATA_HOME"); !data.empty() && !isRoot(data)) return data;
    if (auto home = absoluteFolderFromEnv("HOME"); !home.empty()) return home / ".local" / "share";
    std::cerr << "Failed to retrieve Local AppData directory path." << std::endl;
    return {};
}

std::string directoryOf(const std::string& path) {
    auto last = path.find_last_of("\\/");
    if (last == std::string::npos) return path;
    return path.substr(0, last);
}

std::string getExecutableDirectory() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path silently and adds no terminator, so a full buffer counts as
    // failure and the length is passed on.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return directoryOf(std::string(buffer, static_cast<size_t>(length)));
}

} // namespace glimmerly
