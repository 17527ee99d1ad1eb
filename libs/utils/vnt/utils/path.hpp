#pragma once
// Conversions between UTF-8 text naming a file or folder and std::filesystem::path.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <filesystem>
#include <string>

namespace vnt {

// The path that names the file the UTF-8 text names.
std::filesystem::path utf8_to_path(const std::string& utf8);

// The path as UTF-8 text with '/' as its only separator: every '\' becomes '/'. Nothing else
// changes; repeated separators stay, so "file:///home/u/a" comes back as it went in.
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace vnt
