/*
 * Tests the line format, length limit, level filter and consumer set of vnt::logger. A record that
 * passes the process-wide level reaches the registered consumers as level, tag and finished line;
 * the fixture registers one that stores copies under a mutex, and the tests read them through
 * records(). Tests declared with plain TEST do without that recorder and look at the console
 * writer, at logging with no consumer, and at a set that changes under load. The consumer set is
 * static too, so whatever a test adds has to be removed before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/utils/logger.hpp"

namespace {

using vnt::severity_level;

// A consumer receives tag and line as plain char pointers; the strings here hold copies that
// remain valid after the call.
struct record {
    severity_level level;
    std::string tag;
    std::string line;
};

// Registers one recording consumer and restores the process-wide level afterwards.
class logger_test : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved_level = vnt::logger::get_severity_level();
        // With the minimum at debug no record is filtered out until a test raises the level
        // itself.
        vnt::logger::set_severity_level(severity_level::debug);
        vnt::logger::add_consumer(m_consumer);
    }
    void TearDown() override {
        // The consumer uses m_mutex and m_records through this, so it has to leave the static set
        // before the fixture object is destroyed.
        vnt::logger::remove_consumer(m_consumer);
        vnt::logger::set_severity_level(m_saved_level);
    }

    // Returns a copy made under the lock, so callers can walk through it without holding the
    // mutex.
    std::vector<record> records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    std::mutex m_mutex;
    std::vector<record> m_records;
    // Kept as a member because removal goes by the shared pointer; a new consumer with an equal
    // function would not match.
    vnt::log_consumer m_consumer =
        std::make_shared<vnt::log_consumer_fn>([this](severity_level level, const char* tag, const char* line) {
            std::lock_guard lock(m_mutex);
            m_records.push_back({level, tag, line});
        });
    severity_level m_saved_level = severity_level::info;
};

// %T prints HH:MM:SS, the same form as in the record prefix; eight characters and the terminator
// fit easily in the buffer.
std::string local_time_now() {
    char text[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%T", &local);
    return text;
}

TEST_F(logger_test, record_line_has_the_exact_prefix_for_every_level) {
    struct row {
        severity_level level;
        const char* name;
    };
    vnt::logger log("scene");
    for (const row& r : {row{severity_level::debug, "DEBUG"}, row{severity_level::info, "INFO"},
                         row{severity_level::warning, "WARNING"}, row{severity_level::error, "ERROR"}}) {
        // Clearing without the mutex works here because this test logs from its own thread only.
        m_records.clear();
        // The time is taken on both sides of the call, since the second may change in between. If
        // it goes from 12:00:59 to 12:01:00, a record with either time is accepted.
        std::string before = local_time_now();
        switch (r.level) {
        case severity_level::debug:
            log.debug("construct %d", 7);
            break;
        case severity_level::info:
            log.info("construct %d", 7);
            break;
        case severity_level::warning:
            log.warning("construct %d", 7);
            break;
        case severity_level::error:
            log.error("construct %d", 7);
            break;
        }
        std::string after = local_time_now();
        const auto all = records();
        ASSERT_EQ(all.size(), 1u) << r.name;
        const record& got = all[0];
        EXPECT_EQ(got.level, r.level);
        EXPECT_EQ(got.tag, "scene");
        EXPECT_STREQ(vnt::severity_name(r.level), r.name);
        std::string tail = std::string("|") + r.name + "][scene] construct 7";
        EXPECT_TRUE(got.line == "[vnt_sdk|" + before + tail || got.line == "[vnt_sdk|" + after + tail) << got.line;
    }
}

TEST_F(logger_test, static_print_uses_the_given_tag_and_a_copied_logger_keeps_its_tag) {
    vnt::logger::print(severity_level::warning, "OpenGL", "%s=%u", "id", 3u);
    // The string is a temporary that is gone after this statement, so the tag seen through the
    // copy must be text that the loggers hold themselves.
    vnt::logger original(std::string("resource_manager"));
    vnt::logger copy = original;
    copy.info("x");
    EXPECT_STREQ(copy.tag(), "resource_manager");
    auto got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::regex_match(got[0].line, std::regex(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|WARNING\]\[OpenGL\] id=3)")))
        << got[0].line;
    EXPECT_TRUE(got[1].line.ends_with("|INFO][resource_manager] x")) << got[1].line;
}

TEST_F(logger_test, long_records_are_cut_to_2046_characters) {
    vnt::logger log("t");
    // An empty text leaves just the prefix, whose length the rows below subtract.
    log.info("%s", "");
    const std::string prefix = records().at(0).line; // "[vnt_sdk|HH:MM:SS|INFO][t] "
    // "[vnt_sdk|" is 9 characters, the time 8, "|INFO]" 6 and "[t] " 4, together 27.
    ASSERT_EQ(prefix.size(), 27u);

    struct row {
        std::size_t text_length;
        std::size_t expected_length;
    };
    // The limit counts prefix and text together. A text of 2019 gives exactly 2046 and stays
    // whole, 2020 would give 2047 and loses one character, and 2018 gives 2045 and is untouched.
    for (const row& r : {row{5000, 2046}, row{2046 - 27, 2046}, row{2047 - 27, 2046}, row{2045 - 27, 2045}}) {
        m_records.clear();
        std::string text(r.text_length, 'x');
        log.info("%s", text.c_str());
        const std::string line = records().at(0).line;
        EXPECT_EQ(line.size(), r.expected_length) << r.text_length;
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\[vnt_sdk\|\d\d:\d\d:\d\d\|INFO\]\[t\] x)")));
        // Counting the x characters up to the end shows that the cut drops the tail of the text
        // and puts no mark or newline in its place.
        EXPECT_TRUE(line.ends_with("][t] " + std::string(r.expected_length - 27, 'x'))) << r.text_length;
    }
}

TEST_F(logger_test, overlong_prefix_leaves_no_room_for_the_text) {
    std::string tag(3000, 'g');
    vnt::logger(tag).error("text %d", 1);
    const std::string line = records().at(0).line;
    ASSERT_EQ(line.size(), 2046u);
    // "[vnt_sdk|HH:MM:SS|ERROR][" takes 25 characters, which leaves 2021 for the tag; its closing
    // bracket and the text no longer fit.
    EXPECT_TRUE(line.ends_with("|ERROR][" + std::string(2046 - 25, 'g'))) << line.substr(0, 40);
}

TEST_F(logger_test, minimum_level_filters_records) {
    vnt::logger log("f");
    struct row {
        severity_level minimum;
        std::vector<severity_level> passed;
    };
    const std::vector<row> rows = {
        {severity_level::debug,
         {severity_level::debug, severity_level::info, severity_level::warning, severity_level::error}},
        {severity_level::info, {severity_level::info, severity_level::warning, severity_level::error}},
        {severity_level::warning, {severity_level::warning, severity_level::error}},
        {severity_level::error, {severity_level::error}},
    };
    for (const row& r : rows) {
        m_records.clear();
        // The logger object was made before the level changed, so this also shows that the minimum
        // is looked up for existing loggers.
        vnt::logger::set_severity_level(r.minimum);
        EXPECT_EQ(vnt::logger::get_severity_level(), r.minimum);
        log.debug("d");
        log.info("i");
        log.warning("w");
        log.error("e");
        std::vector<severity_level> got;
        for (const record& rec : records()) got.push_back(rec.level);
        // Comparing the vectors checks the order of delivery as well as the selection.
        EXPECT_EQ(got, r.passed) << static_cast<int>(r.minimum);
    }
}

TEST(console_log_writer, debug_and_info_go_to_stdout_warning_and_error_to_stderr) {
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    // The levels alternate so that each stream is seen to keep its own order. The tag argument
    // does not appear in the output, as a real line already contains it.
    vnt::console_log_writer(severity_level::debug, "ignored", "d-line");
    vnt::console_log_writer(severity_level::warning, "ignored", "w-line");
    vnt::console_log_writer(severity_level::info, "ignored", "i-line");
    vnt::console_log_writer(severity_level::error, "ignored", "e-line");
    EXPECT_EQ(out.text(), "d-line\ni-line\n");
    EXPECT_EQ(err.text(), "w-line\ne-line\n");
}

// Depends on the other tests having removed their consumers. Error passes even the highest
// minimum, so the silence is due to the empty set.
TEST(logger_without_consumers, writes_nothing) {
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    vnt::logger("none").error("dropped %s", "record");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
}

TEST_F(logger_test, consumers_are_identified_by_their_shared_pointer) {
    int calls_a = 0;
    int calls_b = 0;
    auto a = std::make_shared<vnt::log_consumer_fn>([&](severity_level, const char*, const char*) { ++calls_a; });
    auto b = std::make_shared<vnt::log_consumer_fn>([&](severity_level, const char*, const char*) { ++calls_b; });
    vnt::logger::add_consumer(a);
    vnt::logger::add_consumer(a); // already there
    vnt::logger::add_consumer(b); // equal function, another consumer
    vnt::logger("c").info("one");
    EXPECT_EQ(calls_a, 1);
    EXPECT_EQ(calls_b, 1);

    vnt::logger::remove_consumer(a);
    vnt::logger::remove_consumer(a); // absent: no effect
    vnt::logger("c").info("two");
    EXPECT_EQ(calls_a, 1);
    EXPECT_EQ(calls_b, 2);
    vnt::logger::remove_consumer(b);
    vnt::logger("c").info("three");
    EXPECT_EQ(calls_b, 2);
    // The fixture's recorder got all three records, so adding and removing the others left it
    // registered.
    EXPECT_EQ(records().size(), 3u);
}

TEST_F(logger_test, a_consumer_may_log_and_remove_itself_while_it_is_called) {
    std::atomic<int> calls{0};
    auto self = std::make_shared<vnt::log_consumer_fn>();
    // The function gets a weak pointer to itself; a shared one would form a cycle, and the expiry
    // check at the end could not succeed.
    std::weak_ptr<vnt::log_consumer_fn> weak = self;
    *self = [&calls, weak](severity_level, const char*, const char*) {
        ++calls;
        // Removal has to come before the inner record, which would otherwise call this consumer
        // again without end. Both calls enter the logger from inside a delivery, so a plain lock
        // held across consumer calls would deadlock.
        if (auto me = weak.lock()) vnt::logger::remove_consumer(me);
        vnt::logger("inner").info("from a consumer");
    };
    vnt::logger::add_consumer(self);
    self.reset(); // the set holds the only reference now
    vnt::logger("outer").info("start");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(weak.expired());
    // If the self-removing consumer is called first, the recorder sees "inner" and then "outer";
    // if the recorder comes first, it is the other way round.
    auto got = records();
    ASSERT_EQ(got.size(), 2u);
    std::multiset<std::string> tags = {got[0].tag, got[1].tag}; // the set's order is by address
    EXPECT_EQ(tags, (std::multiset<std::string>{"inner", "outer"}));
}

TEST(logger_threads, records_from_many_threads_while_the_set_changes) {
    vnt::logger::set_severity_level(severity_level::info);
    std::atomic<long> delivered{0};
    std::atomic<bool> stop{false};
    // Runs on all writer threads at once, hence the atomic counter.
    auto steady = std::make_shared<vnt::log_consumer_fn>([&](severity_level, const char*, const char* line) {
        if (line[0] == '[') ++delivered;
    });
    vnt::logger::add_consumer(steady);

    // Adds eight consumers and removes them again in a loop, so the set keeps changing while the
    // writers log.
    std::thread changer([&] {
        while (!stop) {
            std::vector<vnt::log_consumer> added;
            for (int i = 0; i < 8; ++i) {
                auto c = std::make_shared<vnt::log_consumer_fn>(
                    [text = std::string(64, 'c')](severity_level, const char*, const char* line) {
                        // Reads the captured string during the call, so a consumer destroyed too
                        // early would be used after its end. volatile keeps the read from being
                        // optimised away.
                        volatile std::size_t n = text.size() + std::char_traits<char>::length(line);
                        (void)n;
                    });
                vnt::logger::add_consumer(c);
                added.push_back(c);
            }
            for (auto& c : added) vnt::logger::remove_consumer(c);
        }
    });
    constexpr int threads = 4;
    constexpr int per_thread = 5000;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            vnt::logger log("thread" + std::to_string(t));
            for (int i = 0; i < per_thread; ++i) log.info("record %d", i);
        });
    for (auto& w : writers) w.join();
    // The changer is stopped only after the writers are done, so the set may change during the
    // whole run.
    stop = true;
    changer.join();
    vnt::logger::remove_consumer(steady);
    // The steady consumer was registered throughout, so it must have seen each of the 4 * 5000 =
    // 20000 records once.
    EXPECT_EQ(delivered.load(), long{threads} * per_thread);
}

} // namespace
