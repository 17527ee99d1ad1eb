/*
 * Drives vnt::log_configurator through vnt::logger and reads back what arrives on captured stdout
 * and stderr, in sdk_log.txt and in a host callback. The level and the registered receivers are
 * process-wide, so the tests use local configurators whose destruction takes the receivers away,
 * while the fixture puts the level back. The stdout capture and the temporary folders are declared
 * ahead of the configurator and so are destroyed after it. Lifetime, replacement of the callback,
 * failure to open a file and writing from several threads are covered in turn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vnt/test/capture.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/log_configurator.hpp"
#include "vnt/utils/logger.hpp"

namespace {

using vnt::severity_level;

// std::getline strips the newline and adds no entry for a trailing one: "a\nb\n" gives two lines
// and an empty text gives none. A last line without a newline still counts, so callers that care
// about the final newline check the raw text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class log_configurator_test : public ::testing::Test {
protected:
    // The level has to be saved by hand because a configurator changes it through
    // set_on_record_callback and does not restore it when destroyed.
    void SetUp() override { m_saved_level = vnt::logger::get_severity_level(); }
    void TearDown() override { vnt::logger::set_severity_level(m_saved_level); }
    severity_level m_saved_level = severity_level::info;
};

TEST_F(log_configurator_test, console_writer_lives_as_long_as_the_configurator) {
    std::string alive_out, alive_err, after_out, after_err;
    bool registered = false;
    {
        // The captures live one scope longer than the configurator, so output can be compared from
        // before and after its destruction.
        vnt::test::capture_stdout out;
        vnt::test::capture_stderr err;
        {
            vnt::log_configurator configurator;
            registered = &vnt::log_configurator::instance() == &configurator;
            vnt::logger log("scene");
            log.info("construct");
            log.error("broken %d", 5);
            alive_out = out.text();
            alive_err = err.text();
        }
        vnt::logger("scene").error("nobody hears this");
        after_out = out.text();
        after_err = err.text();
    }
    // The checks wait until the captures are out of scope, because gtest prints its failures to
    // stdout.
    EXPECT_TRUE(registered);
    // regex_match must cover the whole text, so this also shows that stdout holds a single record
    // and that the error did not land there too.
    EXPECT_TRUE(std::regex_match(alive_out, std::regex(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|INFO\]\[scene\] construct\n)")))
        << alive_out;
    EXPECT_TRUE(std::regex_match(alive_err, std::regex(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|ERROR\]\[scene\] broken 5\n)")))
        << alive_err;
    EXPECT_EQ(after_out, alive_out);
    EXPECT_EQ(after_err, alive_err);
}

TEST_F(log_configurator_test, a_second_configurator_is_an_engine_error) {
    vnt::test::capture_stdout out;
    vnt::log_configurator first;
    // stderr is captured only from here on, so the exact comparison below covers just the attempt
    // to build the second configurator.
    vnt::test::capture_stderr err;
    try {
        vnt::log_configurator second;
        // Reached only if the constructor did not throw; FAIL() records a fatal failure and
        // returns from the test.
        FAIL() << "second configurator constructed";
    } catch (const std::logic_error& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // source location that follows "At " is left unchecked.
        EXPECT_EQ(text.rfind("At ", 0), 0u) << text;
        EXPECT_TRUE(
            text.ends_with(". You are trying to create the second instance of the singleton.: *inst_ptr == nullptr"))
            << text;
        // The text carried by the exception also goes to stderr, once, with a fixed prefix and a
        // newline.
        EXPECT_EQ(err.text(), "VantorSDK error: " + text + "\n");
    }
    EXPECT_EQ(&vnt::log_configurator::instance(), &first); // the failed one did not unregister it
}

// Keeps its own copy of the arguments of one callback call, so they can be checked after the
// callback has returned.
struct recorded {
    severity_level level;
    std::string tag;
    std::string line;
};

TEST_F(log_configurator_test, host_callback_receives_tag_and_whole_line_and_can_be_replaced_or_removed) {
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    vnt::log_configurator configurator;
    std::vector<recorded> first, second;
    configurator.set_on_record_callback(
        [&](severity_level level, const std::string& tag, const std::string& line) {
            first.push_back({level, tag, line});
        },
        severity_level::debug);
    // The level passed along with the callback becomes the process-wide minimum, which is what
    // lets the debug record below through.
    EXPECT_EQ(vnt::logger::get_severity_level(), severity_level::debug);
    vnt::logger("effect_manager").debug("loaded %s", "mask");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].level, severity_level::debug);
    EXPECT_EQ(first[0].tag, "effect_manager");
    // The pattern has no newline at its end: the host gets the bare line, while the console output
    // adds the line break.
    EXPECT_TRUE(std::regex_match(first[0].line,
                                 std::regex(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|DEBUG\]\[effect_manager\] loaded mask)")))
        << first[0].line;

    // A second callback replaces the first: each record reaches the host once.
    configurator.set_on_record_callback(
        [&](severity_level level, const std::string& tag, const std::string& line) {
            second.push_back({level, tag, line});
        },
        severity_level::warning);
    // Info lies below the new minimum of warning, so of these two records only "w" is delivered.
    vnt::logger("t").info("below the level");
    vnt::logger("t").warning("w");
    EXPECT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].level, severity_level::warning);

    // An empty callback removes the host receiver and still changes the level.
    configurator.set_on_record_callback(nullptr, severity_level::error);
    EXPECT_EQ(vnt::logger::get_severity_level(), severity_level::error);
    vnt::logger("t").error("e");
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(lines_of(err.text()).size(), 2u); // the console writer still got both
}

TEST_F(log_configurator_test, file_log_is_truncated_when_added_and_flushed_per_record) {
    vnt::test::capture_stdout out;
    vnt::test::temp_dir dir;
    // Old contents are needed to tell truncation from appending: the file must be empty right
    // after add_file_log, before any record is written.
    dir.write("sdk_log.txt", "old contents\nfrom the last run\n");
    vnt::log_configurator configurator;
    configurator.add_file_log(dir.path().string());
    EXPECT_EQ(vnt::test::read_file(dir / "sdk_log.txt"), "");

    vnt::logger("resource_manager").info("first %d", 1);
    // The configurator still has the log open here, so the line can be read only if it was flushed
    // with its record.
    auto lines = lines_of(vnt::test::read_file(dir / "sdk_log.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|INFO\]\[resource_manager\] first 1)")))
        << lines[0];
    // A second record follows the first instead of replacing it, so truncation happens only when
    // the file is added.
    vnt::logger("resource_manager").info("second");
    lines = lines_of(vnt::test::read_file(dir / "sdk_log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with("][resource_manager] second"));
    EXPECT_TRUE(vnt::test::read_file(dir / "sdk_log.txt").ends_with("\n"));
}

TEST_F(log_configurator_test, file_log_in_a_missing_folder_is_reported_and_not_added) {
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    vnt::test::temp_dir dir;
    vnt::log_configurator configurator;
    // Neither "no" nor "no/such" exists, and the later check on "no" shows that add_file_log does
    // not create parent folders.
    const std::string missing = (dir / "no" / "such").string();
    configurator.add_file_log(missing);
    // The message names the full file path, with the fixed file name joined to the folder by a
    // slash.
    EXPECT_NE(err.text().find(missing + "/sdk_log.txt"), std::string::npos) << err.text();
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));

    // The configurator has no file log, so one in a real folder can still be added.
    configurator.add_file_log(dir.path().string());
    vnt::logger("t").info("kept");
    EXPECT_TRUE(vnt::test::read_file(dir / "sdk_log.txt").ends_with("][t] kept\n"));
}

#ifdef NDEBUG
// Built only with NDEBUG defined. There the second call keeps the first file in use and does not
// even create a file in the second folder.
TEST_F(log_configurator_test, a_second_file_log_is_ignored) {
    vnt::test::capture_stdout out;
    vnt::test::temp_dir first, second;
    vnt::log_configurator configurator;
    configurator.add_file_log(first.path().string());
    configurator.add_file_log(second.path().string());
    vnt::logger("t").info("once");
    EXPECT_EQ(lines_of(vnt::test::read_file(first / "sdk_log.txt")).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(second / "sdk_log.txt"));
}
#endif

TEST_F(log_configurator_test, destruction_removes_console_file_and_callback_and_keeps_the_level) {
    vnt::test::capture_stdout out;
    vnt::test::capture_stderr err;
    vnt::test::temp_dir dir;
    // Declared outside the configurator's scope because the callback refers to it and it is read
    // again after the destruction.
    int callback_calls = 0;
    {
        vnt::log_configurator configurator;
        configurator.add_file_log(dir.path().string());
        configurator.set_on_record_callback(
            [&](severity_level, const std::string&, const std::string&) { ++callback_calls; }, severity_level::warning);
        vnt::logger("t").warning("while alive");
    }
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(vnt::logger::get_severity_level(), severity_level::warning);
    // File and stderr are read after the destruction and serve as the baseline for the record
    // logged next.
    const std::string file_before = vnt::test::read_file(dir / "sdk_log.txt");
    const std::string err_before = err.text();
    EXPECT_EQ(lines_of(file_before).size(), 1u);

    // An error passes the warning level that is still set, so the silence checked below comes from
    // the removed receivers and not from filtering.
    vnt::logger("t").error("after release");
    EXPECT_EQ(callback_calls, 1);
    EXPECT_EQ(vnt::test::read_file(dir / "sdk_log.txt"), file_before);
    EXPECT_EQ(err.text(), err_before);
    EXPECT_THROW(vnt::log_configurator::instance(), std::logic_error);

    // A new configurator can be made once the old one is gone.
    vnt::log_configurator again;
    EXPECT_EQ(&vnt::log_configurator::instance(), &again);
}

TEST_F(log_configurator_test, file_log_lines_stay_whole_when_many_threads_write) {
    vnt::test::capture_stdout out;
    vnt::test::temp_dir dir;
    constexpr int threads = 4;
    constexpr int per_thread = 2000;
    {
        vnt::log_configurator configurator;
        configurator.add_file_log(dir.path().string());
        std::atomic<int> callbacks{0};
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                vnt::logger log("w" + std::to_string(t));
                // Thread t logs under tag "w" plus t and fills the text with 100 copies of the
                // letter 'a' + t; thread 2 writes tag w2 and a run of c. Pieces of two records
                // mixed in one line would break that pairing.
                for (int i = 0; i < per_thread; ++i) log.info("record %d %s", i, std::string(100, 'a' + t).c_str());
            });
        // The set changes while records are delivered.
        for (int i = 0; i < 200; ++i) {
            configurator.set_on_record_callback(
                [&](severity_level, const std::string&, const std::string&) { ++callbacks; }, severity_level::info);
            configurator.set_on_record_callback(nullptr, severity_level::info);
        }
        // The writers must finish before the configurator is destroyed: its file log goes with it,
        // and later records would be missing from the count.
        for (auto& w : writers) w.join();
    }
    const auto lines = lines_of(vnt::test::read_file(dir / "sdk_log.txt"));
    // 4 threads times 2000 records make 8000 lines; a lost record, a doubled one or a stray line
    // break changes the number.
    ASSERT_EQ(lines.size(), std::size_t{threads} * per_thread);
    // The second group takes one letter and \2{99} demands 99 more of the same, which gives the
    // 100 letters each record carries.
    const std::regex whole(R"(\[vnt_sdk\|\d\d:\d\d:\d\d\|INFO\]\[w(\d)\] record \d+ ([a-d])\2{99})");
    std::smatch m;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        // Tag and text must come from the same thread: for w2 and c both sides are 2.
        EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    }
}

} // namespace
