/*
 * Tests splitting a URL into parts, joining the parts back into text, and normalising paths. The
 * splitting test is parameterised: each row of the table gives an input and the six parts expected
 * from it. The other tests loop over their own inputs or build a URL from a path alone.
 */
#include <gtest/gtest.h>

#include "vnt/utils/internal/resources/url.hpp"

namespace {

// One input with its expected parts. An absent part is an empty string, and an absent port is 0.
struct parse_case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
};

class url_parse : public ::testing::TestWithParam<parse_case> {};

TEST_P(url_parse, splits_the_parts) {
    const auto& c = GetParam();
    Url::Url url(c.text);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.host(), c.host);
    EXPECT_EQ(url.port(), c.port);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
}

INSTANTIATE_TEST_SUITE_P(
    cases, url_parse,
    ::testing::Values(parse_case{"file:///home/u/a.png", "file", "", 0, "/home/u/a.png", "", ""},
                      parse_case{"FILE:///home/u", "file", "", 0, "/home/u", "", ""},
                      parse_case{"file:///C:/res/a.png", "file", "", 0, "C:/res/a.png", "", ""},
                      parse_case{"file:///", "file", "", 0, "/", "", ""},
                      parse_case{"res/effects/x.json", "", "", 0, "res/effects/x.json", "", ""},
                      parse_case{"/abs/x.json", "", "", 0, "/abs/x.json", "", ""},
                      parse_case{"localhost:8080", "", "", 0, "localhost:8080", "", ""},
                      parse_case{"mem://x", "mem", "x", 0, "", "", ""},
                      parse_case{"http://user@Host:8080/p/q?a=1#frag", "http", "Host", 8080, "/p/q", "a=1", "frag"},
                      parse_case{"c:/res/a.png", "c", "", 0, "/res/a.png", "", ""},
                      parse_case{"a/b:c", "", "", 0, "a/b:c", "", ""}, parse_case{"", "", "", 0, "", "", ""}));

TEST(url, an_unparsable_port_throws) {
    EXPECT_THROW(Url::Url("http://host:port/x"), Url::UrlParseException);
    // 99999 is numeric but above 65535, the largest port number.
    EXPECT_THROW(Url::Url("http://host:99999/x"), Url::UrlParseException);
    // The colons inside the brackets belong to the IPv6 address; the port starts after the closing
    // bracket.
    EXPECT_NO_THROW(Url::Url("http://[::1]:80/x"));
}

TEST(url, text_form_puts_the_parts_back) {
    for (const char* text : {"file:///", "file:///home/u/a.png", "file:///C:/res/a.png", "res/a.png",
                             "http://user@host:81/p;x?q#f", "mem:thing", "//LL::", "1:1?", "a/b;#"})
        EXPECT_EQ(Url::Url(text).str(), text);
    Url::Url encrypted;
    // setPath stores the text without parsing it, so "C:" is not taken for a scheme as it would be
    // in the constructor.
    encrypted.setPath("C:/res/a.png.vbin");
    EXPECT_EQ(encrypted.scheme(), "");
    EXPECT_EQ(encrypted.str(), "C:/res/a.png.vbin");
}

TEST(url, path_normalisation) {
    // Input and expected path. A ".." that would climb above the start is dropped, so "a/../../b"
    // gives "b", and a trailing "." or ".." leaves a final slash.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/a/b/", "/a/b/"}, {"/a/b/.", "/a/b/"},
        {"/a/b/..", "/a/"},      {"/../../x", "/x"},    {"a/../../b", "b"}, {"/", "/"},
        {"C:/res/../x", "C:/x"}, {"//a///b", "/a/b"},   {"a/b", "a/b"},     {"", ""},
    };
    for (const auto& [in, out] : cases) {
        Url::Url url;
        url.setPath(in);
        EXPECT_EQ(url.abspath().path(), out) << in;
    }
    EXPECT_EQ(Url::Url("file:///A/./x/../y.png").abspath().str(), "file:///A/y.png");
}

} // namespace
