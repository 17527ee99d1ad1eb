/*
 * Checks that an error type built from a standard exception and a domain holder hands out its
 * domain text as a C string, keeps it through copying, and still yields it to a handler that knows
 * just the standard base.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vnt/types/error_domain.hpp"

namespace {

// An engine error in the usual shape: the standard base first, the domain second.
class domain_error : public std::runtime_error, public vnt::domain_specific_data {
public:
    domain_error(std::string domain, const std::string& message)
        : std::runtime_error(message), vnt::domain_specific_data(std::move(domain)) {}
};

TEST(domain_specific_data, empty_domain_is_an_empty_string) {
    domain_error e("", "message");
    ASSERT_NE(e.domain(), nullptr);
    EXPECT_STREQ(e.domain(), "");
}

TEST(domain_specific_data, copies_keep_the_domain_and_the_message) {
    domain_error original("effect_manager", "Failed");
    domain_error copy(original);
    EXPECT_STREQ(copy.domain(), "effect_manager");
    // Different pointers show that the copy owns its text and does not depend on the original's
    // lifetime.
    EXPECT_NE(copy.domain(), original.domain());
    EXPECT_STREQ(copy.what(), "Failed");
}

TEST(domain_specific_data, reachable_from_a_handler_of_the_standard_base) {
    try {
        throw domain_error(std::string(100, 'd'), "load failed");
    } catch (const std::runtime_error& e) {
        // The two bases are unrelated, so this sideways cast needs the run-time type; it works
        // because std::runtime_error is polymorphic.
        auto* data = dynamic_cast<const vnt::domain_specific_data*>(&e);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data->domain()), std::string(100, 'd'));
        EXPECT_STREQ(e.what(), "load failed");
    }
}

} // namespace
