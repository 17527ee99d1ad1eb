/*
 * Checks the recording web view, which lets a test install handlers and feed it events without a
 * browser, and the function that turns bytes into a script string literal. The navigation
 * handler's answer decides whether an address that was asked about also counts as navigated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "glimmerly/platform/testing/recording_web_view.hpp"

namespace {

using ::testing::ElementsAre;

TEST(RecordingWebView, NavigationsGoThroughTheHook) {
    glimmerly::test::recording_web_view view;
    view.set_navigation_starting_handler([](const std::string& uri) { return uri.rfind("https", 0) == 0; });
    view.navigate("https://example.test/controls2");
    view.navigate("http://example.test/");
    EXPECT_THAT(view.asked_navigations, ElementsAre("https://example.test/controls2", "http://example.test/"));
    EXPECT_THAT(view.navigations, ElementsAre("https://example.test/controls2"));
    EXPECT_FALSE(view.start_navigation("about:blank"));
}

TEST(RecordingWebView, MessagesReachTheHandlerWithTheirOrigin) {
    glimmerly::test::recording_web_view view;
    // With no handler installed nothing takes the message and the call returns false.
    EXPECT_FALSE(view.receive_message("{}", "https://example.test"));
    std::vector<std::string> seen;
    view.set_web_message_received_handler(
        [&](const std::string& text, const std::string& origin) { seen.push_back(origin + " " + text); });
    EXPECT_TRUE(view.receive_message("{\"enableFilter\":true}", "https://example.test"));
    view.post_web_message_as_string("ack");
    EXPECT_THAT(seen, ElementsAre("https://example.test {\"enableFilter\":true}"));
    EXPECT_THAT(view.posted_messages, ElementsAre("ack"));
}

TEST(ScriptStringLiteral, EscapesEverythingAScriptCouldMisread) {
    EXPECT_EQ(glimmerly::script_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(glimmerly::script_string_literal("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
    EXPECT_EQ(glimmerly::script_string_literal("line\nnext\x01"), "\"line\\nnext\\u0001\"");
    EXPECT_EQ(glimmerly::script_string_literal("\xE2\x80\xA8"), "\"\\u2028\"");
    // 0xE9 opens a three-byte UTF-8 sequence, but the r after it is no continuation byte, so that
    // one byte becomes U+FFFD and the r survives.
    EXPECT_EQ(glimmerly::script_string_literal("Cam\xE9ra"), "\"Cam\\ufffdra\"");
}

} // namespace
