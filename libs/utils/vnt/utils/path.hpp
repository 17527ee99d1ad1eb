#pragma once
// Conversions between UTF-8 text naming a file or folder and std::filesystem::path, and the
// test of a file name's extension.
//
// Engine-internal: nothing here is exported from libarlume.so (no host or application needs it).
#include <filesystem>
#include <string>
#include <string_view>

namespace vnt {

// The path that names the file the UTF-8 text names.
std::filesystem::path utf8_to_path(const std::string& utf8);

// The path as UTF-8 text with '/' as its only separator: every '\' becomes '/'. Nothing else
// changes; repeated separators stay, so "file:///home/u/a" comes back as it went in.
std::string path_to_utf8(const std::filesystem::path& path);

// Whether the extension of `path` (".png" of "a/b.PNG") is one of the given ones (each with its
// dot), ignoring ASCII letter case on both sides. A path without an extension matches none.
bool match_extesions(const std::filesystem::path& path, std::string_view extension);
bool match_extesions(const std::filesystem::path& path, std::string_view first, std::string_view second);
bool match_extesions(const std::filesystem::path& path, std::string_view first, std::string_view second,
                     std::string_view third);

} // namespace vnt
