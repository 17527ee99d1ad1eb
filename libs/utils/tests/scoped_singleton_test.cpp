/*
 * Checks the lifetime rules of objects that register themselves as the one instance of their type,
 * and the log lines written by tagged objects. The singleton tests build a local object, look it
 * up through instance(), and compare addresses to prove that lookup yields that very object.
 * Lookups outside an object's lifetime and a second construction must throw std::logic_error. The
 * logging test goes through a consumer that collects lines, so it must be registered before the
 * tagged objects are built.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/utils/logged_object.hpp"
#include "vnt/utils/logger.hpp"
#include "vnt/utils/scoped_singleton.hpp"

namespace {

struct manager : vnt::scoped_singleton<manager> {
    int value = 42;
};
struct other : vnt::scoped_singleton<other> {};

using vnt::test::exception_text;

TEST(scoped_singleton, one_instance_per_type_between_construction_and_destruction) {
    vnt::test::capture_stderr err;
    const std::string missing = exception_text<std::logic_error>([] { manager::instance(); });
    // rfind with position 0 matches only at the start, so this is a prefix test. The text between
    // prefix and suffix is left unchecked.
    EXPECT_EQ(missing.rfind("At libs/utils/vnt/utils/scoped_singleton.hpp:", 0), 0u) << missing;
    EXPECT_TRUE(missing.ends_with(". You are trying to use singleton which doesn't exist.: *_instance()")) << missing;
    EXPECT_EQ(err.text(), "VantorSDK error: " + missing + "\n");
    {
        manager m;
        EXPECT_EQ(&manager::instance(), &m);
        EXPECT_EQ(manager::instance().value, 42);
        EXPECT_THROW(other::instance(), std::logic_error); // per type

        // The failed construction must not disturb the registration of m, which is looked up again
        // below.
        const std::string second = exception_text<std::logic_error>([] { manager again; });
        EXPECT_EQ(second.rfind("At ", 0), 0u) << second;
        EXPECT_TRUE(
            second.ends_with(". You are trying to create the second instance of the singleton.: *inst_ptr == nullptr"))
            << second;
        EXPECT_EQ(&manager::instance(), &m);
    }
    EXPECT_THROW(manager::instance(), std::logic_error);
    // Destruction has to clear the registration, or this construction would throw as a second
    // instance.
    auto later = std::make_unique<manager>();
    EXPECT_EQ(&manager::instance(), later.get());
}

// The singleton base is not the first base, as with the resource manager.
struct second_base : vnt::logged_object, vnt::scoped_singleton<second_base> {
    second_base() : vnt::logged_object("second_base") {}
    int value = 7;
};

TEST(scoped_singleton, instance_is_the_whole_object_when_the_singleton_is_a_later_base) {
    second_base object;
    // With logged_object placed first, the singleton base may sit at a non-zero offset, so
    // instance() must convert to the derived type.
    EXPECT_EQ(&second_base::instance(), &object);
    EXPECT_EQ(second_base::instance().value, 7);
}

struct lines : vnt::logged_object {
    lines() : vnt::logged_object("effect_manager") {}
    void say() const { m_logger.warning("said"); }
};

TEST(logged_object, logs_construct_and_destruct_under_its_tag) {
    std::vector<std::pair<vnt::severity_level, std::string>> got;
    auto consumer =
        std::make_shared<vnt::log_consumer_fn>([&](vnt::severity_level level, const char* tag, const char* line) {
            std::string text = line;
            // Keeps what follows the first "] ", dropping the line's varying front part.
            got.emplace_back(level, std::string(tag) + "|" + text.substr(text.find("] ") + 2));
        });
    vnt::logger::add_consumer(consumer);
    { lines().say(); }
    { vnt::logged_object(std::string("assets::image ") + "a"); }
    vnt::logger::remove_consumer(consumer);
    using L = vnt::severity_level;
    const decltype(got) expected = {{L::info, "effect_manager|construct"},
                                    {L::warning, "effect_manager|said"},
                                    {L::info, "effect_manager|destruct"},
                                    {L::info, "assets::image a|construct"},
                                    {L::info, "assets::image a|destruct"}};
    EXPECT_EQ(got, expected);
}

} // namespace
