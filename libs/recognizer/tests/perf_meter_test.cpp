// Performance meter on the test clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "recognizer_fixture.hpp"
#include "vnt/recognizer/internal/utils/perf_meter.hpp"
#include "vnt/test/temp_dir.hpp"

namespace {

using vnt::test::fake_clock;
using vnt::utils::perf_meter;

// Meters on, dumps into a fresh folder, the test clock; all undone at the end.
struct meter_test : ::testing::Test {
    // The test clock must be installed before any meter is built, since a meter's first gap and
    // its dump times count from its construction. Test bodies build their meters after the
    // fixture's members, so this holds.
    fake_clock clock;
    vnt::test::temp_dir folder;

    // The switch and the output folder are static, shared by all meters in the process, so
    // TearDown must undo both or later tests would run with meters on.
    void SetUp() override {
        perf_meter::enable();
        perf_meter::set_output_folder(folder.path().string());
    }
    void TearDown() override {
        perf_meter::set_output_folder("");
        perf_meter::switch_off_for_tests();
    }
    // A set gives a fixed order, as directory iteration promises none.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
    // One pass ending `at_ms` after the meter's construction (which happened at `origin_ms`).
    static void pass(perf_meter& meter, int64_t& now_ms, int64_t at_ms) {
        // Start lands 1 ms before `at_ms` and stop on it, so `at_ms` must exceed `now_ms` by at
        // least 1. From 0 to 5000 the clock moves 4999, then 1.
        fake_clock::advance_ms(at_ms - now_ms - 1);
        meter.start();
        fake_clock::advance_ms(1);
        meter.stop();
        now_ms = at_ms;
    }
};

TEST_F(meter_test, first_dumps_after_5_and_65_seconds_then_every_5_minutes) {
    perf_meter meter("scene_draw");
    int64_t now = 0;
    // Exactly 5000 ms is not enough: the first dump needs more than 5 seconds.
    pass(meter, now, 5000);
    EXPECT_TRUE(files().empty());
    pass(meter, now, 5001);
    EXPECT_EQ(files(), std::set<std::string>{"scene_draw5001.txt"});
    EXPECT_EQ(meter.calls().total_count(), 0) << "histograms reset after a scheduled dump";
    // The number in the name counts from the previous scheduled dump: 65001 - 5001 = 60000.
    pass(meter, now, 65001);
    EXPECT_EQ(files().count("scene_draw60000.txt"), 1u);
    // One millisecond short of the period, so the count stays at two files.
    pass(meter, now, 65001 + 299999);
    EXPECT_EQ(files().size(), 2u);
    pass(meter, now, 65001 + 300000);
    EXPECT_EQ(files().count("scene_draw300000.txt"), 1u);
    // The two calls are the passes at 299999 and 300000 ms after the reset at 65001.
    EXPECT_EQ(meter.calls().total_count(), 2) << "periodic dumps do not reset";
    // Periodic names keep counting from the last reset, not from the previous periodic dump, hence
    // 600000 rather than 300000.
    pass(meter, now, 65001 + 600000);
    EXPECT_EQ(files().count("scene_draw600000.txt"), 1u);
}

TEST_F(meter_test, a_first_stop_after_70_seconds_dumps_once_and_ends_the_schedule) {
    perf_meter meter("recognizer");
    int64_t now = 0;
    // This pass is beyond both early dump times, yet gives one file; the 5-minute period then
    // counts from 70000.
    pass(meter, now, 70000);
    EXPECT_EQ(files(), std::set<std::string>{"recognizer70000.txt"});
    pass(meter, now, 70000 + 300000);
    EXPECT_EQ(files().count("recognizer300000.txt"), 1u);
}

TEST_F(meter_test, an_empty_folder_still_advances_the_schedule) {
    perf_meter meter("x");
    int64_t now = 0;
    perf_meter::set_output_folder("");
    pass(meter, now, 5001);
    // The count is back to 0, so the first dump's turn was used up although no file appeared in
    // the folder.
    EXPECT_EQ(meter.calls().total_count(), 0);
    perf_meter::set_output_folder(folder.path().string());
    // The name 60000 proves that the second interval was measured from 5001.
    pass(meter, now, 65001);
    EXPECT_EQ(files(), std::set<std::string>{"x60000.txt"});
}

TEST_F(meter_test, a_runner_meter_is_named_after_the_model_file_and_holds_both_tables) {
    EXPECT_EQ(perf_meter::label_of_model("flow/acne.tflite"), "acne.tflite");
    EXPECT_EQ(perf_meter::label_of_model("flow\\acne.tflite"), "acne.tflite");
    EXPECT_EQ(perf_meter::label_of_model("acne.tflite"), "acne.tflite");
    perf_meter meter(perf_meter::label_of_model("flow/acne.tflite"));
    int64_t now = 0;
    pass(meter, now, 5001);
    const auto text = vnt::test::read_file(folder.path() / "acne.tflite5001.txt");
    EXPECT_TRUE(text.starts_with("\t[m_histogram_calls]\n       Value   Percentile")) << text;
    // The position is kept so that the last search starts inside the hits table and cannot match a
    // row of the calls table.
    const auto hits = text.find("\n\n\t[m_histogram_hits]\n       Value   Percentile");
    ASSERT_NE(hits, std::string::npos) << text;
    // Different first and last positions mean the footer occurs at least twice.
    EXPECT_NE(text.find("#[Buckets"), text.rfind("#[Buckets"));
    // The calls table holds the pass of 1 ms (1000 us); the hits table the gap of 5000 ms before it.
    EXPECT_NE(text.find("    1000.000     1.000000            1"), std::string::npos) << text;
    // The gap of 5000000 us prints as 5001215 because the histogram groups close values and
    // reports the upper edge of the group.
    EXPECT_NE(text.find(" 5001215.000     1.000000            1", hits), std::string::npos) << text;
}

TEST_F(meter_test, start_records_the_gap_since_construction_and_passes_over_an_hour_are_dropped) {
    perf_meter meter("y");
    fake_clock::advance_ms(3);
    meter.start();
    EXPECT_EQ(meter.hits().total_count(), 1);
    // The maximum may lie above the recorded 3000 us for the same grouping reason, so it is mapped
    // back to the low end of its group.
    EXPECT_EQ(meter.hits().lowest_equivalent_value(meter.hits().max()), 3000);
    // One millisecond over an hour, the shortest whole-millisecond pass that must be dropped.
    fake_clock::advance_ms(3600001);
    meter.stop();
    EXPECT_EQ(meter.calls().total_count(), 0);
}

// Uses no fixture, so nothing enables the meters. The 6000 ms pass would be past the first dump
// time if they were on.
TEST(perf_meter_off, meters_off_record_nothing_even_unbalanced) {
    fake_clock clock;
    perf_meter meter("z");
    meter.stop();
    meter.start();
    meter.start();
    fake_clock::advance_ms(6000);
    meter.stop();
    meter.stop();
    EXPECT_EQ(meter.calls().total_count(), 0);
    EXPECT_EQ(meter.hits().total_count(), 0);
}

#ifdef NDEBUG
TEST_F(meter_test, an_unbalanced_call_records_nothing) {
    perf_meter meter("w");
    meter.stop();
    EXPECT_EQ(meter.calls().total_count(), 0);
    meter.start();
    // A second start without a stop between adds no hit, so the total stays at the one from the
    // first start.
    meter.start();
    EXPECT_EQ(meter.hits().total_count(), 1);
}
#endif

} // namespace
