/*
 * Checks that nesting depth is counted on the raw text, skipping strings and comments, and that
 * parse uses this limit to refuse deep input with a readable error. Input within the limit goes on
 * to the JSON parser.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "vnt/utils/json_text.hpp"

namespace {

using vnt::json_text::max_nesting;
using vnt::json_text::nesting_depth;

std::string arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(json_text, brackets_count_outside_strings_and_comments_only) {
    struct row {
        std::string_view text;
        int depth;
    };
    // The row with the NUL passes its length, 24, because a view made from a plain literal would
    // end at the NUL and miss the brackets behind it.
    const row rows[] = {
        {"1", 0},
        {"[]", 1},
        {R"({"a": [{"b": []}], "c": {}})", 4},
        {R"(["[[[[", "\"[[[", "\\", "]]"])", 1},
        {"[ // [[[[ ]\n {} /* [[[[ */ ]", 2},
        {"[ // a line comment ends at a carriage return\r [[ ]] ]", 3},
        {std::string_view("[ // or at a NUL\0[[ ]] ]", 24), 3},
        {"[[[", 3},   // unclosed: the parser reports it
        {"]]][[", 2}, // stray closers never go below zero
        {R"(["unterminated [[[[)", 1},
    };
    for (const auto& r : rows) EXPECT_EQ(nesting_depth(r.text), r.depth) << r.text;
}

TEST(json_text, the_limit_is_refused_above_it_before_parsing) {
    EXPECT_EQ(vnt::json_text::parse(arrays(max_nesting), "x").size(), 1u);
    for (const int levels : {max_nesting + 1, 4'000, 100'000}) {
        try {
            vnt::json_text::parse(arrays(levels), "The message");
            FAIL() << levels;
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(". The message is nested too deeply (more than 64 levels)"), std::string::npos) << text;
        }
    }
    // One open bracket is within the limit, so this error comes from the parser and has its own
    // type, not std::runtime_error.
    EXPECT_THROW(vnt::json_text::parse("[1,", "x"), nlohmann::json::parse_error);
    EXPECT_EQ(vnt::json_text::parse("// note\n[1]", "x", true)[0], 1);
}

} // namespace
