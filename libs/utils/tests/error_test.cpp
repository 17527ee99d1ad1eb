#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "vnt/test/capture.hpp"
#include "vnt/utils/error.hpp"

namespace {

TEST(error_check, message_form_throws_runtime_error_and_prints_it) {
    vnt::test::capture_stderr err;
    try {
        VNT_THROW(std::string("There is no scheme in URL: ") + "abc");
        FAIL();
    } catch (const std::logic_error&) {
        FAIL() << "wrong type";
    } catch (const std::runtime_error& e) {
        std::string text = e.what();
        EXPECT_EQ(text.rfind("At libs/utils/tests/error_test.cpp:", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(". There is no scheme in URL: abc")) << text;
        EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
    }
}

TEST(error_check, condition_forms_throw_logic_error_with_the_condition_text) {
    int* backend = nullptr;
    struct row {
        bool with_message;
        std::string ending;
    };
    for (const row& r : {row{false, ". backend != nullptr"}, row{true, ". no backend: backend != nullptr"}}) {
        vnt::test::capture_stderr err;
        try {
            if (r.with_message)
                VNT_CHECK_MSG(backend != nullptr, "no backend");
            else
                VNT_CHECK(backend != nullptr);
            FAIL();
        } catch (const std::logic_error& e) {
            std::string text = e.what();
            EXPECT_EQ(text.rfind("At libs/utils/tests/error_test.cpp:", 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(r.ending)) << text;
            EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
        }
    }
}

TEST(error_check, argument_form_throws_invalid_argument) {
    vnt::test::capture_stderr err;
    try {
        VNT_THROW_ARGUMENT("empty feature");
        FAIL();
    } catch (const std::invalid_argument& e) {
        std::string text = e.what();
        EXPECT_EQ(text.rfind("At libs/utils/tests/error_test.cpp:", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with(". empty feature")) << text;
        EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
    }
}

// A module's own exception type, whose constructor takes more than the text.
struct domain_error : std::runtime_error {
    domain_error(std::string domain_name, const std::string& text)
        : std::runtime_error(text), domain(std::move(domain_name)) {}
    std::string domain;
};

TEST(error_check, raise_as_throws_the_given_type_with_the_leading_arguments_before_the_text) {
    vnt::test::capture_stderr err;
    try {
        vnt::detail::raise_as<domain_error>("f.cpp", 12, "no effect", "effect_player");
        FAIL();
    } catch (const domain_error& e) {
        EXPECT_STREQ(e.what(), "At f.cpp:12. no effect");
        EXPECT_EQ(e.domain, "effect_player");
        EXPECT_EQ(err.text(), "VantorSDK error: At f.cpp:12. no effect\n");
    }
}

TEST(error_check, passing_condition_is_silent) {
    vnt::test::capture_stderr err;
    EXPECT_NO_THROW(VNT_CHECK(1 + 1 == 2));
    EXPECT_NO_THROW(VNT_CHECK_MSG(true, "unused"));
    EXPECT_EQ(err.text(), "");
}

} // namespace
