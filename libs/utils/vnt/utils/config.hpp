#pragma once
// The engine's optional configuration file "vantor.config" beside the executable: a JSON object
// whose "resources" array lists further resource folders (absolute, or relative to the file's
// folder). Missing folders are skipped with a warning; invalid JSON or a non-string entry throws.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <filesystem>
#include <string>
#include <vector>

namespace vnt {

class config {
public:
    // Reads "vantor.config" from the folder of the running executable.
    config();
    // Reads "vantor.config" from `folder`.
    explicit config(const std::filesystem::path& folder);

    // Absolute, canonical folders in UTF-8, in the order the file lists them.
    const std::vector<std::string>& resource_manager_directories() const { return m_resource_manager_directories; }

private:
    std::vector<std::string> m_resource_manager_directories;
};

} // namespace vnt
