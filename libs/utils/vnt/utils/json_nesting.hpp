#pragma once
// The one nesting limit of every JSON text the engine reads (effect configurations, glTF models,
// engine settings, web messages): effects are untrusted, and a recursive step over a deeply
// nested value would overflow the stack. The depth is checked by a linear scan before any parser
// or conversion runs.
//
// Header-only and standard C++ alone, so the application checks its web messages against the same
// limit; vnt/utils/json_text.hpp adds the engine's parse.
#include <cstddef>
#include <string>
#include <string_view>

#include "vnt/utils/error.hpp"

namespace vnt::json_text {

// Arrays and objects nested deeper than this are refused.
inline constexpr int max_nesting = 64;

// The deepest nesting of arrays and objects in `text`, counting brackets outside strings and
// comments; stops counting once it passes `stop_above`. Malformed text gets a figure the parser's
// own error then overrides.
inline int nesting_depth(std::string_view text, int stop_above = max_nesting);

// Throws std::runtime_error "<what> is nested too deeply (more than 64 levels)" when `text`
// nests deeper than the limit.
inline void check_nesting(std::string_view text, const std::string& what);

// --- implementation ---

inline int nesting_depth(std::string_view text, int stop_above) {
    int depth = 0;
    int deepest = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        switch (c) {
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_above) return deepest;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        case '"':
            // To the closing quote; an escape takes the character after it.
            for (++i; i < n && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            break;
        case '/':
            // Comments end where the parser ends them: a line comment at a line break or a NUL, a
            // block comment at "*/" (at a NUL the parser fails; the scan just goes on).
            if (i + 1 < n && text[i + 1] == '/') {
                const auto end = text.find_first_of(std::string_view("\n\r\0", 3), i + 2);
                i = end == std::string_view::npos ? n : end;
            } else if (i + 1 < n && text[i + 1] == '*') {
                for (i += 2; i < n && text[i] != '\0' && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/'); ++i) {}
                if (i < n && text[i] == '*') ++i;
            }
            break;
        default:
            break;
        }
    }
    return deepest;
}

inline void check_nesting(std::string_view text, const std::string& what) {
    if (nesting_depth(text) > max_nesting)
        VNT_THROW(what + " is nested too deeply (more than " + std::to_string(max_nesting) + " levels)");
}

} // namespace vnt::json_text
