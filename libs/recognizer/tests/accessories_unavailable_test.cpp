// Nails, textured nails, ring and watch requested from the recognizer without their networks: one
// warning per missing file, no exception, every frame delivered without their results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_set>

#include "recognizer_fixture.hpp"
#include "vnt/recognizer/testing/model_folder.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/types/frame_events.hpp"

namespace {

using namespace vnt;
using interfaces::feature_id;

// Uses an empty model folder, so that none of the requested networks can be found there, and
// checks two things: the frames still come out in step with the input, and the log names each
// absent file once however many frames were pushed.
TEST(accessories_unavailable, a_hundred_frames_give_one_warning_per_missing_file) {
    test::model_folder models; // empty
    // Created before the recognizer so that warnings given while it is set up are recorded as
    // well.
    test::log_recording logs;
    auto r = std::make_shared<vnt::recognizer>(interfaces::recognizer_mode::SYNCHRONOUS);
    r->set_offline_mode(true);
    r->set_features(
        std::unordered_set<feature_id>{feature_id::NAILS, feature_id::TEX_NAILS, feature_id::RING, feature_id::WATCH});
    // Many frames are needed to tell one warning per file from one per frame: repeating them on
    // each frame would give 12 * 100 = 1200 lines.
    for (uint64_t i = 0; i < 100; ++i) {
        auto frame = test::make_frame(i);
        r->push(frame);
        frame_data out;
        // Stops the test at the first frame not delivered, because the checks below would
        // otherwise read an unfilled `out`.
        ASSERT_TRUE(r->pop(out)) << i;
        EXPECT_EQ(out.frame_number, i);
        EXPECT_EQ(out.try_get_data<nails_segm_result>(), nullptr);
        EXPECT_EQ(out.try_get_data<textured_nails_transforms>(), nullptr);
        EXPECT_EQ(out.try_get_data<ring_result>(), nullptr);
        EXPECT_EQ(out.try_get_data<watch_result>(), nullptr);
    }
    const std::string files[] = {"flow/nails.tflite",
                                 "flow/fingers/i_closer1.tflite",
                                 "flow/fingers/i_closer2.tflite",
                                 "flow/fingers/m_closer1.tflite",
                                 "flow/fingers/m_closer2.tflite",
                                 "flow/fingers/r_closer1.tflite",
                                 "flow/fingers/r_closer2.tflite",
                                 "flow/fingers/s_closer1.tflite",
                                 "flow/fingers/s_closer2.tflite",
                                 "flow/watch/wrist_st1_mv2_a050_clean.h5.tflite",
                                 "flow/watch/wrist_st2_256p_v2_norm.h5.tflite",
                                 "flow/watch/wrist_st4_a050.h5.tflite"};
    int total = 0;
    for (const auto& e : logs.entries())
        if (e.level == severity_level::warning && e.line.find("Model not available: ") != std::string::npos) ++total;
    // One nails file, eight finger files and three watch files make 12. The total also catches a
    // warning about a file that is not in the list.
    EXPECT_EQ(total, 12);
    for (const auto& file : files) {
        // Counting per file catches what the total cannot: one file reported twice and another not
        // at all would still add up to 12.
        int n = 0;
        for (const auto& e : logs.entries())
            if (e.level == severity_level::warning && e.line.ends_with("Model not available: " + file)) ++n;
        EXPECT_EQ(n, 1) << file;
    }
}

} // namespace
