#include "vnt/utils/path.hpp"

#include <algorithm>

namespace vnt {

// Linux paths are byte strings and the engine's file names are UTF-8, so the native form is the
// UTF-8 text itself.
std::filesystem::path utf8_to_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) {
    std::string text = path.native();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

} // namespace vnt
