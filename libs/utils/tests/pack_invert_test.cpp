/*
 * Checks that vnt::gl::packs_inverted finds GL_MESA_pack_invert in an extension list given as a
 * count and a function that returns the name at an index. No GL context is needed, as the lists
 * come from plain vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vnt/utils/gl/pack_invert.hpp"

namespace {

// The answer for a context whose extension list is `names` (a null entry: a name the driver did
// not give).
bool answer_for(const std::vector<const char*>& names) {
    // The cast gives the names the unsigned char type that GL uses for its strings; null entries
    // pass through as null.
    return vnt::gl::packs_inverted(static_cast<int>(names.size()),
                                   [&](unsigned i) { return reinterpret_cast<const unsigned char*>(names[i]); });
}

TEST(pack_invert, finds_the_extension_by_its_whole_name_only) {
    struct case_t {
        const char* what;
        std::vector<const char*> names;
        bool expected;
    };
    // Longer, shorter and differently cased names must fail, which rules out prefix and case-blind
    // matching, and a null name must be skipped without ending the search.
    const std::vector<case_t> cases = {
        {"no extensions", {}, false},
        {"the extension alone", {"GL_MESA_pack_invert"}, true},
        {"the extension last among others", {"GL_ARB_ES3_compatibility", "GL_KHR_debug", "GL_MESA_pack_invert"}, true},
        {"a null name before it", {nullptr, "GL_MESA_pack_invert"}, true},
        {"only null names", {nullptr, nullptr}, false},
        {"a longer name that starts with it", {"GL_MESA_pack_invert_rows"}, false},
        {"a shorter name", {"GL_MESA_pack"}, false},
        {"another case", {"gl_mesa_pack_invert"}, false},
        {"a similar extension", {"GL_ANGLE_pack_reverse_row_order"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_for(c.names), c.expected) << c.what;
}

TEST(pack_invert, a_negative_count_asks_for_no_name) {
    int asked = 0;
    // Taken as unsigned, -1 would be a huge count, so the name function must not be called at all.
    EXPECT_FALSE(vnt::gl::packs_inverted(-1, [&](unsigned) {
        ++asked;
        return static_cast<const unsigned char*>(nullptr);
    }));
    EXPECT_EQ(asked, 0);
}

} // namespace
