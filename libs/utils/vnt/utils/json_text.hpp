#pragma once
// The engine's JSON parse: the shared nesting limit (vnt/utils/json_nesting.hpp) checked by its
// linear scan, then nlohmann's parse.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vnt/utils/json_nesting.hpp"

namespace vnt::json_text {

// `check_nesting`, then nlohmann's parse (exceptions on malformed text, comments as asked).
inline nlohmann::json parse(std::string_view text, const std::string& what, bool ignore_comments = false) {
    check_nesting(text, what);
    return nlohmann::json::parse(text, nullptr, true, ignore_comments);
}

} // namespace vnt::json_text
