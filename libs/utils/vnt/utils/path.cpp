/*
 * Converts paths to and from UTF-8 text and tests file extensions. The match_extesions overloads
 * all hand their list to match_any, which compares lowercased copies of both sides.
 */
#include "vnt/utils/path.hpp"

#include <algorithm>
#include <initializer_list>

namespace vnt {

// Linux paths are byte strings and the engine's file names are UTF-8, so the native form is the
// UTF-8 text itself.
std::filesystem::path utf8_to_path(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string path_to_utf8(const std::filesystem::path& path) {
    std::string text = path.native();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

namespace {

// Changes only the bytes 'A' to 'Z', so multi-byte UTF-8 sequences pass through intact and the
// locale has no influence.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

bool match_any(const std::filesystem::path& path, std::initializer_list<std::string_view> extensions) {
    const std::string own = lower_ascii(path_to_utf8(path.extension()));
    // Without this return, an empty string among the extensions would match a path that has none.
    // "a/.png" also ends here, since a leading dot begins a name, not an extension.
    if (own.empty()) return false;
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](std::string_view extension) { return lower_ascii(extension) == own; });
}

} // namespace

bool match_extesions(const std::filesystem::path& path, std::string_view extension) {
    return match_any(path, {extension});
}

bool match_extesions(const std::filesystem::path& path, std::string_view first, std::string_view second) {
    return match_any(path, {first, second});
}

bool match_extesions(const std::filesystem::path& path, std::string_view first, std::string_view second,
                     std::string_view third) {
    return match_any(path, {first, second, third});
}

} // namespace vnt
