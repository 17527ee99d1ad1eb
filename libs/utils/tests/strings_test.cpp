// replace_all: every occurrence, inserted text never searched again.
#include <gtest/gtest.h>

#include <string>

#include "vnt/utils/strings.hpp"

namespace {

TEST(strings, replace_all) {
    struct row {
        std::string text, pattern, replacement, expected;
    };
    const row rows[] = {
        {"@i/@i", "@i", "12", "12/12"}, {"", "@i", "0", ""},
        {"aaa", "a", "aa", "aaaaaa"}, // the replacement holds the pattern: no endless growth
        {"abcabc", "bc", "", "aa"},     {"no match", "@x", "1", "no match"},
        {"keep", "", "x", "keep"},
    };
    for (const auto& r : rows) {
        std::string text = r.text;
        vnt::replace_all(text, r.pattern, r.replacement);
        EXPECT_EQ(text, r.expected) << r.text << " / " << r.pattern;
    }
}

} // namespace
