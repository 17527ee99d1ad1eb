/*
 * Substitutes text in place, in one pass from left to right.
 */
#include "vnt/utils/strings.hpp"

namespace vnt {

void replace_all(std::string& text, std::string_view pattern, std::string_view replacement) {
    // An empty pattern matches at every position, the end included, so the loop would never
    // finish.
    if (pattern.empty()) return;
    std::string::size_type at = 0;
    while ((at = text.find(pattern, at)) != std::string::npos) {
        text.replace(at, pattern.size(), replacement);
        // Replacing "a" by "aa" turns "aba" into "aabaa" and stops.
        at += replacement.size();
    }
}

} // namespace vnt
