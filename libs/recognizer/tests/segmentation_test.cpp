// The whole-frame segmentation features over small generated models whose answer is known from
// their input: background and body byte rules, runner names per orientation, the fed-back output
// (kept, zeroed on an orientation change and by clean), republished masks with the current
// transformation, mirrored letterbox bands, and the unavailable-model path (one warning, refused
// shapes named, a model found after clean).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vnt/tflite/testing/model_builder.hpp>

#include "vnt/recognizer/internal/features/other/background.hpp"
#include "vnt/recognizer/internal/features/other/body_segmentation.hpp"
#include "vnt/recognizer/internal/features/other/segm_frame.hpp"
#include "vnt/recognizer/internal/nn/optional_runner.hpp"
#include "vnt/test/log_recording.hpp"
#include "vnt/test/temp_dir.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

namespace {

using namespace vnt;
using namespace vnt::features;
using vnt::tfl::test::conv_options;
using vnt::tfl::test::model_builder;
using runner = nn::tflite_runner;

// An RGB frame whose pixel (x, y) has red `red(x, y)`, green and blue 0.
std::shared_ptr<frame_data> rgb_frame(uint32_t w, uint32_t h, const std::function<uint8_t(int, int)>& red,
                                      int32_t face_orientation = 0) {
    auto* data = new unsigned char[std::size_t(w) * h * 3]();
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) data[(std::size_t(y) * w + x) * 3] = red(int(x), int(y));
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        std::shared_ptr<unsigned char>(data, std::default_delete<unsigned char[]>()), interfaces::pixel_format::rgb,
        image_format(w, h, camera_orientation::deg_0, false, face_orientation, std::nullopt))));
    return frame;
}

std::shared_ptr<frame_data> plain_frame(uint32_t w, uint32_t h, uint8_t red, int32_t face_orientation = 0) {
    return rgb_frame(
        w, h, [red](int, int) { return red; }, face_orientation);
}

// out = red_weight x channel 0 + feedback_weight x the fed-back mask + bias, one channel of the
// input's size. `feedback_input`: the mask is a second graph input (background) instead of the
// fourth channel (body).
std::vector<uint8_t> echo_model(int w, int h, float red_weight, float feedback_weight, float bias,
                                bool feedback_input) {
    model_builder b;
    int joined;
    if (feedback_input) {
        const int image = b.input({1, h, w, 3});
        const int previous = b.input({1, h, w, 1});
        joined = b.concatenation({image, previous}, 3);
    } else {
        joined = b.input({1, h, w, 4});
    }
    const int filter = b.constant({1, 1, 1, 4}, {red_weight, 0.f, 0.f, feedback_weight});
    b.output(b.conv_2d(joined, filter, b.constant({1}, {bias})));
    return b.finish();
}

class segmentation : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_folder();
        nn::forget_optional_model_warnings();
    }
    // The runners' model cache keeps every file it read by path: each model variant goes into a
    // folder of its own.
    void fresh_folder() {
        m_dirs.push_back(std::make_unique<test::temp_dir>());
        std::filesystem::create_directories(folder());
        m_resources.reset();
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + m_dirs.back()->path().string() + "/");
    }
    std::filesystem::path folder() const { return m_dirs.back()->path() / "flow"; }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Background networks of 16 x 12 (landscape) and 12 x 16 (portrait).
    void write_background(float red_weight, float feedback_weight, float bias) {
        write("bg_landscape_lite.tflite", echo_model(16, 12, red_weight, feedback_weight, bias, true));
        write("bg_lite_vert.tflite", echo_model(12, 16, red_weight, feedback_weight, bias, true));
    }
    void write_body(float red_weight, float feedback_weight, float bias) {
        write("body_segm.tflite", echo_model(288, 512, red_weight, feedback_weight, bias, false));
    }

    std::vector<std::unique_ptr<test::temp_dir>> m_dirs;
    std::unique_ptr<resource_manager> m_resources;
};

template <typename Event>
const Event* run(i_feature_base& feature, frame_data& frame) {
    feature.process_impl(frame);
    return frame.try_get_data<Event>();
}

TEST(segm_bytes, probabilities_become_bytes_by_the_frame_rule_and_the_complement_rule) {
    struct row {
        float v;
        uint8_t mask, complement;
    };
    for (const row& r : std::vector<row>{{0.5f, 128, 127},
                                         {1.2f, 255, 0},
                                         {-0.1f, 0, 255},
                                         {0.999f, 255, 0},
                                         {0.f, 0, 255},
                                         {1.f, 255, 0},
                                         {0.25f, 64, 191}}) {
        EXPECT_EQ(segm::mask_byte(r.v), r.mask) << r.v;
        EXPECT_EQ(segm::complement_byte(r.v), r.complement) << r.v;
    }
    // Whole masks: every v on a fine grid, the halves between bytes and NaN follow std::round and
    // truncation.
    std::vector<float> values{std::nanf(""), -1e9f, 1e9f};
    for (int k = -40; k <= 255 * 16 + 40; ++k) values.push_back(float(k) / (255.f * 16.f));
    for (int k = 0; k < 256; ++k) values.push_back((float(k) + 0.5f) / 255.f);
    std::vector<uint8_t> masks, complements;
    segm::to_mask_bytes(values.data(), values.size(), masks);
    segm::to_complement_bytes(values.data(), values.size(), complements);
    ASSERT_EQ(masks.size(), values.size());
    const auto reference = [](float scaled, bool round) {
        if (!(scaled > 0.f)) return 0;
        const float s = round ? std::round(scaled) : scaled;
        return s >= 255.f ? 255 : int(s);
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(int(masks[i]), reference(values[i] * 255.f, true)) << values[i];
        EXPECT_EQ(int(complements[i]), reference((1.f - values[i]) * 255.f, false)) << values[i];
    }
}

TEST_F(segmentation, background_and_body_publish_network_constants_by_their_byte_rules) {
    struct row {
        float constant;
        uint8_t background, body;
    };
    for (const row& r :
         std::vector<row>{{0.5f, 127, 128}, {0.999f, 0, 255}, {0.f, 255, 0}, {1.2f, 0, 255}, {-0.1f, 255, 0}}) {
        fresh_folder();
        write_background(0.f, 0.f, r.constant);
        write_body(0.f, 0.f, r.constant);
        background<runner> bg;
        body_segmentation<runner> body;
        auto frame = plain_frame(64, 48, 10);
        const auto* mask = run<background_mask_event>(bg, *frame);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->width, 16);
        EXPECT_EQ(mask->height, 12);
        EXPECT_EQ(mask->data, std::vector<uint8_t>(16 * 12, r.background)) << r.constant;
        const auto* body_mask = run<body_mask_event>(body, *frame);
        ASSERT_NE(body_mask, nullptr);
        EXPECT_EQ(body_mask->width, 288);
        EXPECT_EQ(body_mask->height, 512);
        EXPECT_EQ(body_mask->data, std::vector<uint8_t>(288 * 512, r.body)) << r.constant;
    }
}

TEST_F(segmentation, background_feeds_its_output_back_and_clears_it_on_orientation_change_and_clean) {
    // out = previous + 0.25: the first run gives 0.25 (byte 191), a second run without clearing 0.5.
    write_background(0.f, 1.f, 0.25f);
    background<runner> bg;
    const auto bytes = [&](const std::shared_ptr<frame_data>& frame) {
        const auto* mask = run<background_mask_event>(bg, *frame);
        return mask ? int(mask->data.at(0)) : -1;
    };
    EXPECT_EQ(bytes(plain_frame(48, 64, 10)), 191) << "portrait first";
    EXPECT_EQ(bytes(plain_frame(48, 64, 200)), 127) << "changed frame: the network runs with 0.25 fed back";
    // Alternating orientations: every frame runs from a zero feedback.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bytes(plain_frame(i % 2 ? 48 : 64, i % 2 ? 64 : 48, 10)), 191) << "alternation " << i;
    bg.clean();
    auto first = plain_frame(48, 64, 10);
    EXPECT_EQ(bytes(first), 191) << "after clean";
    // A steady frame republishes (no run: still 191, not 127) with its own transformation: the
    // far corner of a picture twice the size lands where the first picture's did.
    auto steady = plain_frame(96, 128, 10);
    const auto* mask = run<background_mask_event>(bg, *steady);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->data.at(0), 191);
    const point2d corner = first->get_data<background_mask_event>().basis_transform * point2d{48.f, 64.f};
    const point2d point = mask->basis_transform * point2d{96.f, 128.f};
    EXPECT_NEAR(point.x, corner.x, 1e-3f);
    EXPECT_NEAR(point.y, corner.y, 1e-3f);
}

TEST_F(segmentation, letterbox_bands_hold_mirrored_picture_for_background_and_body) {
    // The networks echo the red channel: background byte 255 - red, body byte red.
    write_background(1.f, 0.f, 0.f);
    write_body(0.5f, 0.f, 0.5f);
    // A landscape 64 x 36 frame, red 200 in its top 4 rows, 50 below.
    auto frame = rgb_frame(64, 36, [](int, int y) { return uint8_t(y < 4 ? 200 : 50); });
    body_segmentation<runner> body;
    const auto* body_mask = run<body_mask_event>(body, *frame);
    ASSERT_NE(body_mask, nullptr);
    // 64 x 36 fills the 288 wide input: 162 rows from row 175 on.
    const auto at = [&](int x, int y) { return int(body_mask->data.at(std::size_t(y) * 288 + std::size_t(x))); };
    EXPECT_NEAR(at(144, 172), 200, 2) << "just above the picture: its top rows mirrored";
    EXPECT_NEAR(at(144, 256), 50, 2);
    EXPECT_NEAR(at(144, 340), 50, 2) << "below the picture: its bottom rows mirrored";

    // The landscape background network (16 x 12): the picture fills its width, 9 rows of 12.
    background<runner> bg;
    auto wide = rgb_frame(64, 36, [](int, int y) { return uint8_t(y < 8 ? 200 : 50); });
    const auto* mask = run<background_mask_event>(bg, *wide);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->width, 16);
    EXPECT_NEAR(int(mask->data.at(8)), 255 - 200, 3) << "row 0 of the band";
    EXPECT_NEAR(int(mask->data.at(6 * 16 + 8)), 255 - 50, 3);
}

TEST_F(segmentation, body_feedback_is_the_previous_raw_output_and_zeroed_on_face_orientation_change) {
    // out = feedback + 0.25 + red term 0: raw outputs 0.25, 0.5, 0.75, ...
    write_body(0.f, 1.f, 0.25f);
    body_segmentation<runner> body;
    const auto byte_of = [&](const std::shared_ptr<frame_data>& frame) {
        const auto* mask = run<body_mask_event>(body, *frame);
        return mask ? int(mask->data.at(1000)) : -1;
    };
    EXPECT_EQ(byte_of(plain_frame(64, 48, 10)), 64) << "landscape frame, vert runner, zero feedback";
    EXPECT_EQ(byte_of(plain_frame(64, 48, 10)), 128) << "every frame runs, previous output fed back";
    EXPECT_EQ(byte_of(plain_frame(64, 48, 10, 90)), 64) << "face orientation 0 -> 90 zeroes the feedback";
    EXPECT_EQ(byte_of(plain_frame(64, 48, 10, 90)), 128);
    body.clean();
    EXPECT_EQ(byte_of(plain_frame(64, 48, 10, 90)), 64) << "clean";
}

TEST_F(segmentation, missing_and_unfit_models_warn_once_and_a_model_found_after_clean_works) {
    {
        test::log_recording log;
        background<runner> bg;
        body_segmentation<runner> body;
        for (int i = 0; i < 100; ++i) {
            auto frame = plain_frame(64, 48, uint8_t(i));
            EXPECT_NO_THROW(bg.process_impl(*frame));
            EXPECT_NO_THROW(body.process_impl(*frame));
            EXPECT_EQ(frame->try_get_data<background_mask_event>(), nullptr);
            EXPECT_EQ(frame->try_get_data<body_mask_event>(), nullptr);
        }
        EXPECT_EQ(log.count("bg_horiz_xnnpack", "Model not available: flow/bg_landscape_lite.tflite",
                            severity_level::warning),
                  1);
        EXPECT_EQ(log.count("body_vert_xnnpack", "Model not available: flow/body_segm.tflite", severity_level::warning),
                  1)
            << "a landscape frame asks for the vert slot";
        int warnings = 0;
        for (const auto& e : log.entries()) warnings += e.level == severity_level::warning;
        EXPECT_EQ(warnings, 2);
    }
    struct refused {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    model_builder no_feedback;
    {
        const int in = no_feedback.input({1, 12, 16, 3});
        no_feedback.output(
            no_feedback.conv_2d(in, no_feedback.constant({1, 1, 1, 3}, {1, 0, 0}), no_feedback.constant({1}, {0})));
    }
    const auto half_size_output = [] {
        model_builder b;
        const int in = b.input({1, 12, 16, 3});
        b.input({1, 6, 8, 1});
        conv_options stride_2;
        stride_2.stride_w = stride_2.stride_h = 2;
        b.output(b.conv_2d(in, b.constant({1, 1, 1, 3}, {1, 0, 0}), b.constant({1}, {0}), stride_2));
        return b.finish();
    };
    auto truncated = echo_model(16, 12, 0, 0, 0, true);
    truncated.resize(truncated.size() / 2);
    const std::vector<refused> cases = {
        {"bg_landscape_lite.tflite", no_feedback.finish(), "No input with index: 1"},
        {"bg_landscape_lite.tflite", half_size_output(), "output 0 is 8x6x1, 16x12x1 expected"},
        {"bg_landscape_lite.tflite", truncated, "Model not available: flow/bg_landscape_lite.tflite: "},
        {"body_segm.tflite", echo_model(144, 256, 0, 0, 0, false), "input 0 is 144x256x4, 288x512x4 expected"},
    };
    for (const auto& c : cases) {
        nn::forget_optional_model_warnings();
        fresh_folder();
        write(c.name, c.bytes);
        test::log_recording log;
        background<runner> bg;
        body_segmentation<runner> body;
        auto frame = plain_frame(64, 48, 10);
        bg.process_impl(*frame);
        body.process_impl(*frame);
        int found = 0;
        for (const auto& e : log.entries())
            if (e.level == severity_level::warning && e.line.find(c.reason) != std::string::npos) ++found;
        EXPECT_EQ(found, 1) << c.name << ": " << c.reason;
    }
    // Marked unavailable: a model that appears is used after clean only.
    fresh_folder();
    background<runner> bg;
    auto frame = plain_frame(64, 48, 10);
    bg.process_impl(*frame);
    write_background(0.f, 0.f, 0.5f);
    auto second = plain_frame(64, 48, 10);
    bg.process_impl(*second);
    EXPECT_EQ(second->try_get_data<background_mask_event>(), nullptr) << "no retry per frame";
    bg.clean();
    auto third = plain_frame(64, 48, 10);
    bg.process_impl(*third);
    ASSERT_NE(third->try_get_data<background_mask_event>(), nullptr);
    EXPECT_EQ(third->get_data<background_mask_event>().data.at(0), 127);
}

TEST_F(segmentation, features_on_two_threads_open_their_runners_together_safely) {
    // Run under the thread sanitizer (scripts/test --tsan): the runner sets of two features
    // open their models at the same moment, one after the other through the shared lock.
    write_background(0.f, 0.f, 0.5f);
    write_body(0.f, 0.f, 0.5f);
    for (int round = 0; round < 4; ++round) {
        background<runner> bg_a, bg_b;
        body_segmentation<runner> body;
        auto a = plain_frame(64, 48, 10), b = plain_frame(48, 64, 10), c = plain_frame(64, 48, 10);
        std::thread first([&] { bg_a.process_impl(*a); });
        std::thread second([&] { bg_b.process_impl(*b); });
        std::thread third([&] { body.process_impl(*c); });
        first.join();
        second.join();
        third.join();
        EXPECT_NE(a->try_get_data<background_mask_event>(), nullptr);
        EXPECT_NE(b->try_get_data<background_mask_event>(), nullptr);
        EXPECT_NE(c->try_get_data<body_mask_event>(), nullptr);
    }
}

} // namespace
