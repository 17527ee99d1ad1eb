#pragma once
// Small text helpers of the engine.
//
// Engine-internal: nothing here is exported from libarlume.so.
#include <string>
#include <string_view>

namespace vnt {

// Replaces every occurrence of `pattern` in `text` by `replacement`, searching from the start and
// going on after each inserted replacement (inserted text is never searched again). An empty
// pattern changes nothing.
void replace_all(std::string& text, std::string_view pattern, std::string_view replacement);

} // namespace vnt
