/*
 * Drives the engine's process-wide utility layer through its host interface and its internal
 * classes: starting and releasing it, checking the resources' version, passing log records to a
 * host and writing diagnostics. Input and output live in temporary folders, while log recordings
 * and captured streams supply much of what is compared. The state is shared by the whole process,
 * so the tests that call initialize also hold a guard that releases it. Diagnostics stay on once
 * enabled, so the tests that expect them off have to run before those that enable them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vnt/effect_player/interfaces/utility_manager.hpp"
#include "vnt/effect_player/internal/utility_manager.hpp"
#include "vnt/effect_player/utility.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/exception_text.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using manager = vnt::interfaces::utility_manager;
using vnt::severity_level;
using vnt::test::log_recording;

constexpr const char* tag = "utility_manager";
const std::string no_versions =
    "The provided archive of resources does not include the version. The Vantor SDK can\u2019t validate the version "
    "of resources against the expected version of resources. Please contact support.";

// Releases whatever a test left started.
struct started_guard {
    // Runs even when an ASSERT leaves the test early; otherwise the next initialize in this
    // process would throw because the first instance still exists.
    ~started_guard() { manager::release(); }
};

// Keeps the order of logging and drops entries of other levels, so an error under the same tag
// does not show up in the result.
std::vector<std::string> warnings(const log_recording& log) {
    std::vector<std::string> texts;
    for (const auto& entry : log.entries(tag))
        if (entry.level == severity_level::warning) texts.push_back(log_recording::text(entry));
    return texts;
}

using vnt::test::quiet_exception_text;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& end) {
    // The size test has to come first: with a text of 3 characters and an end of 5 the unsigned
    // subtraction would wrap round and compare would throw std::out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Must run before any test of this program switches diagnostics on: they stay on for the process.
TEST(copy_to_diagnostics_off, does_nothing_while_diagnostics_are_off) {
    vnt::test::temp_dir dir;
    dir.write("effect/config.json", "{}");
    // Stops here if an earlier test has enabled diagnostics, since the check below would then say
    // nothing about the disabled state.
    ASSERT_FALSE(vnt::utility_manager::diagnostics_enabled);
    // With a usable directory set, the flag alone is left to hold the copy back.
    vnt::utility_manager::diagnostics_directory = (dir / "diagnostics").string();
    vnt::copy_to_diagnostics((dir / "effect").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "diagnostics"));
    // The directory is static, so it is emptied again for the tests that follow.
    vnt::utility_manager::diagnostics_directory.clear();
}

TEST(resources_versions, installed_versions_give_these_warnings_in_order) {
    struct sample {
        const char* name;
        const char* file; // null: no "resources-versions.txt"
        std::vector<std::string> start_warnings;
        // The version taken from the file, which is its last word, and below it the results of the
        // strict check and of the one that ignores the patch number.
        std::string archive;
        bool exact, ignoring_patch;
    };
    // The version found and the expected one are appended to this. Without a file the found part
    // is empty, which gives "Current resources version: , expected version: 5.0.0".
    const std::string mismatch = "Current resources version: ";
    // A different patch number is silent at the start and fails only the strict check, while a
    // different minor number fails both. In the last case the file ends in a model path, so
    // "flow/acne.tflite" is taken for the version even though 5.0.0 stands before it.
    const std::vector<sample> table{
        {"absent",
         nullptr,
         {no_versions, "Unable to read resources version", mismatch + ", expected version: 5.0.0"},
         "",
         false,
         false},
        {"expected", "5.0.0\n", {}, "5.0.0", true, true},
        {"patch differs", "5.0.3", {}, "5.0.3", false, true},
        {"minor differs", "5.1.0\n", {mismatch + "5.1.0, expected version: 5.0.0"}, "5.1.0", false, false},
        {"last word a model",
         "5.0.0\n5.0.0 flow/acne.tflite\n",
         {mismatch + "flow/acne.tflite, expected version: 5.0.0"},
         "flow/acne.tflite",
         false,
         false},
    };
    for (const sample& s : table) {
        SCOPED_TRACE(s.name);
        vnt::test::temp_dir dir;
        if (s.file) dir.write("resources-versions.txt", s.file);
        // Declared after the folder and so destroyed before it: the manager is released at the end
        // of each round while the folder object still exists, and the next round can initialize
        // again.
        started_guard guard;
        {
            // Has its own scope so that the warnings of the start are kept apart from those of the
            // checks further down.
            log_recording log(severity_level::warning);
            manager::initialize({dir.path().string()});
            EXPECT_EQ(warnings(log), s.start_warnings);
        }
        EXPECT_EQ(manager::get_vantor_sdk_resources_version_archive_string(), s.archive);
        log_recording log(severity_level::warning);
        EXPECT_EQ(manager::check_vantor_sdk_resources_version(), s.exact);
        EXPECT_EQ(manager::check_vantor_sdk_resources_version_ignore_patch(), s.ignoring_patch);
        // The checks warn even where the start was silent: 5.0.3 gives no start warning, yet the
        // first one recorded here names 5.0.3 against 5.0.0. The case without a file is left out,
        // and later warnings are not compared.
        if (s.file && !s.exact) {
            ASSERT_FALSE(warnings(log).empty());
            EXPECT_EQ(warnings(log).front(), mismatch + s.archive + ", expected version: 5.0.0");
        }
    }
}

TEST(utility_lifecycle, a_second_initialize_fails_and_the_first_keeps_working) {
    vnt::test::temp_dir first, second;
    first.write("one.txt", "1");
    second.write("two.txt", "2");
    started_guard guard;
    manager::initialize({first.path().string()});

    // Stays empty if nothing is thrown, and the comparison of its end then fails.
    std::string message;
    {
        vnt::test::capture_stderr quiet;
        try {
            manager::initialize({second.path().string()});
        } catch (const std::logic_error& error) {
            message = error.what();
        }
    }
    // Only the end is compared, so the text that comes before it in the exception is left open.
    EXPECT_TRUE(ends_with(message, ". You are trying to create the second instance of the singleton.: *inst_ptr == "
                                   "nullptr"))
        << message;
    // This reference must not be used after the release below, which ends the instance; the last
    // check therefore asks for the instance anew.
    auto& resources = vnt::scoped_singleton<vnt::resource_manager>::instance();
    // The refused start must leave no trace: the first folder is still searched and the second has
    // not been added.
    EXPECT_TRUE(resources.exists("one.txt"));
    EXPECT_FALSE(resources.exists("two.txt"));
    EXPECT_NO_THROW(manager::set_log_level(vnt::interfaces::severity_level::warning));
    // Paths added or removed later act on the running resource manager at once, without a new
    // initialize.
    manager::add_resource_path(second.path().string());
    EXPECT_TRUE(resources.exists("two.txt"));
    manager::remove_resource_path(second.path().string());
    EXPECT_FALSE(resources.exists("two.txt"));

    manager::release();
    manager::release(); // nothing started: nothing happens
    EXPECT_FALSE(vnt::scoped_singleton<vnt::resource_manager>::has_instance());
    // The same call that was refused above succeeds once the first instance has been released.
    manager::initialize({second.path().string()});
    EXPECT_TRUE(vnt::scoped_singleton<vnt::resource_manager>::instance().exists("two.txt"));
}

// Needs a process in which no earlier test has left the manager started, or the calls would go
// through instead of throwing.
TEST(utility_lifecycle, operations_before_initialize_are_refused) {
    EXPECT_TRUE(contains(
        quiet_exception_text<std::logic_error>([] { manager::set_log_level(vnt::interfaces::severity_level::info); }),
        ". Utility manager is uninialized: "));
    EXPECT_TRUE(contains(quiet_exception_text<std::logic_error>([] { manager::set_log_record_callback(nullptr, {}); }),
                         ". Utility manager is uninialized: "));
    EXPECT_TRUE(contains(quiet_exception_text<std::logic_error>([] { manager::enable_diagnostics("/tmp"); }),
                         ". Initialize SDK Utility manager first: "));
    // This refusal comes from the access to the missing singleton, so its text differs from the
    // utility manager's own messages above.
    EXPECT_TRUE(ends_with(quiet_exception_text<std::logic_error>([] { manager::add_resource_path("/tmp"); }),
                          "You are trying to use singleton which doesn't exist.: *_instance()"));
    // These queries answer without an initialize.
    EXPECT_EQ(manager::get_vantor_sdk_version(), 11201000);
    EXPECT_EQ(manager::get_vantor_sdk_resources_version(), 50000000);
    EXPECT_EQ(manager::get_vantor_sdk_resources_version_string(), "5.0.0");
    EXPECT_EQ(manager::get_hardware_class(), vnt::interfaces::hardware_class::high);
}

TEST(utility_lifecycle, the_host_log_callback_gets_records_at_its_level_until_removed) {
    struct receiver : vnt::interfaces::log_record_callback {
        void on_log_record(vnt::interfaces::severity_level level, const std::string& record_tag,
                           const std::string& message) override {
            // Keeps the level as a number, the tag and the message from its last space on, that
            // space included. An error "kept" under tag "t" thus becomes "3 t  kept" with two
            // spaces. A message without a space would make substr throw.
            records.push_back(std::to_string(int(level)) + " " + record_tag + " " + message.substr(message.rfind(' ')));
        }
        std::vector<std::string> records;
    };
    vnt::test::temp_dir dir;
    dir.write("resources-versions.txt", "5.0.0");
    vnt::utility engine({dir.path().string()}, "");
    // An empty diagnostics folder leaves diagnostics off. This also fails if a test that enables
    // them has run earlier in the process.
    EXPECT_FALSE(vnt::utility_manager::diagnostics_enabled);
    auto host = std::make_shared<receiver>();
    engine.set_log_record_callback(host, vnt::interfaces::severity_level::warning);
    vnt::logger::print(severity_level::info, "t", "dropped");
    vnt::logger::print(severity_level::error, "t", "kept");
    // The record after this is an error, which the earlier warning level would let through, so its
    // absence can only come from the removal of the callback.
    engine.set_log_record_callback(nullptr, vnt::interfaces::severity_level::info);
    vnt::logger::print(severity_level::error, "t", "after");
    EXPECT_EQ(host->records, std::vector<std::string>{"3 t  kept"});
}

// Gives each test a resources folder to read models from and a separate, initially empty folder
// for the diagnostics.
class diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        // A file whose Adler-32 has leading zeros (0x00620062), one without, a model folder, a
        // listed model that no folder holds and a line that is no model.
        resources.write("flow/a.tflite", "a");
        resources.write("cml/wiki.tflite", "Wikipedia");
        resources.write("flow/face.mlmodelc/model.espresso.weights", "");
        // The bare 5.0.0 has to stay last, because the last word of the file is taken as the
        // version of the resources.
        resources.write("resources-versions.txt", "4.0.0 flow/a.tflite\n"
                                                  "4.1.0 cml/wiki.tflite\n"
                                                  "4.2.0 flow/face.mlmodelc\n"
                                                  "4.3.0 cml/missing.tflite\n"
                                                  "no model here\n"
                                                  "5.0.0\n");
    }

    vnt::test::temp_dir resources;
    vnt::test::temp_dir folder;
};

TEST_F(diagnostics, the_utility_writes_the_report_and_the_log_into_the_folder) {
    std::string printed;
    std::vector<vnt::test::log_entry> errors;
    {
        log_recording log(severity_level::error);
        vnt::test::capture_stdout out;
        vnt::utility engine({resources.path().string()}, folder.path().string());
        // Read while the capture is still alive; the files are examined only after the utility has
        // been destroyed.
        printed = out.text();
        for (const auto& entry : log.entries())
            if (entry.level == severity_level::error) errors.push_back(entry);
    }
    ASSERT_TRUE(std::filesystem::exists(folder / "sdk_log.txt"));
    const std::string text = vnt::test::read_file(folder / "sdk_info.txt");
    // Calling back() on an empty string is undefined, hence an ASSERT here.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(printed.find(text), std::string::npos);

    // Keys in ascending order, indent 4.
    std::vector<std::string> top;
    std::size_t at = 0;
    // Searches the raw text, because nlohmann::json sorts its keys and parsing would hide their
    // written order. Exactly four spaces before the quote select the top level, as nested keys
    // have eight. The step of 6 passes the line break, the four spaces and the opening quote.
    while ((at = text.find("\n    \"", at)) != std::string::npos) {
        at += 6;
        top.push_back(text.substr(at, text.find('"', at) - at));
    }
    EXPECT_EQ(top, (std::vector<std::string>{"desktop", "general", "mobile", "unity", "web"}));
    EXPECT_NE(text.find("\n        \"OS\": \"linux\""), std::string::npos);

    const auto info = nlohmann::json::parse(text);
    const auto& general = info.at("general");
    EXPECT_EQ(general.at("sdk_version"), "1.12.1-g8d30c23afd");
    EXPECT_EQ(general.at("sdk_resources_version"), "5.0.0");
    EXPECT_EQ(general.at("sdk_features"), "ToDo -> Recognizer -> GetFeatureSet() -> Impl");
    EXPECT_EQ(info.at("mobile").at("hardware_class"), 2);
    EXPECT_EQ(info.at("mobile").at("opengl_es_version"), "not supported");
    EXPECT_EQ(info.at("web").at("browser_version"), "ToDo");
    // Models are listed by file name without their folder. The hash is printed in hexadecimal
    // without leading zeros, so 0x00620062 appears as 620062. The model folder holds one empty
    // file and gives 1, the Adler-32 of no bytes. The missing model and the line that names none
    // leave no entry.
    EXPECT_EQ(general.at("sdk_resources"), nlohmann::json::parse(R"({
        "a.tflite": {"expected_version": "4.0.0", "content_hash": "620062"},
        "wiki.tflite": {"expected_version": "4.1.0", "content_hash": "11e60398"},
        "face.mlmodelc": {"expected_version": "4.2.0", "content_hash": "1"}
    })"));
    // The missing model is the one error.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].line.find("cml/missing.tflite"), std::string::npos) << errors[0].line;
}

TEST_F(diagnostics, without_versions_file_the_models_report_is_null) {
    std::filesystem::remove(resources / "resources-versions.txt");
    started_guard guard;
    manager::initialize({resources.path().string()});
    // Started after initialize, which logs warnings of its own when the file is absent; only the
    // one from the report is counted here.
    log_recording log(severity_level::warning);
    EXPECT_TRUE(vnt::resources_models_report().is_null());
    EXPECT_EQ(warnings(log), std::vector<std::string>{no_versions});
}

TEST_F(diagnostics, switching_on_again_rewrites_the_report_in_the_new_folder) {
    started_guard guard;
    manager::initialize({resources.path().string()});
    vnt::test::temp_dir second;
    {
        vnt::test::capture_stdout quiet;
        manager::enable_diagnostics(folder.path().string());
        manager::enable_diagnostics(second.path().string());
    }
    EXPECT_EQ(vnt::utility_manager::diagnostics_directory, second.path().string());
    // The texts can be equal only while the report holds nothing that changes between two calls,
    // such as a time.
    EXPECT_EQ(vnt::test::read_file(second / "sdk_info.txt"), vnt::test::read_file(folder / "sdk_info.txt"));
    // The one file log stays in the first folder.
    vnt::logger::print(severity_level::warning, "t", "after both");
    EXPECT_NE(vnt::test::read_file(folder / "sdk_log.txt").find("after both"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(second / "sdk_log.txt"));
}

TEST_F(diagnostics, copy_to_diagnostics_copies_folders_only) {
    started_guard guard;
    manager::initialize({resources.path().string()});
    {
        vnt::test::capture_stdout quiet;
        // Sets both the flag and the directory that the copying below depends on.
        manager::enable_diagnostics(folder.path().string());
    }
    vnt::test::temp_dir effects;
    effects.write("mask/config.json", "{\"new\": 1}");
    effects.write("mask/images/a.png", "png");
    effects.write("plain.txt", "x");
    // An older copy is already in place, so the test also shows that existing files are
    // overwritten.
    folder.write("mask/config.json", "{\"old\": 1}");

    // A single file and a path that does not exist are both passed over without an exception.
    vnt::copy_to_diagnostics((effects / "plain.txt").string());
    vnt::copy_to_diagnostics((effects / "absent").string());
    EXPECT_FALSE(std::filesystem::exists(folder / "plain.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));

    // The copy is named after the last part of the source path, so the contents of "mask" arrive
    // under "mask" in the diagnostics folder, subfolders included.
    vnt::copy_to_diagnostics((effects / "mask").string());
    EXPECT_EQ(vnt::test::read_file(folder / "mask/config.json"), "{\"new\": 1}");
    EXPECT_EQ(vnt::test::read_file(folder / "mask/images/a.png"), "png");
}

} // namespace
