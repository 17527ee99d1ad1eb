// Textured nails on scripted hand skeletons, nail results and nail rotations: when a frame is
// used, which nail goes to which finger, the texture size factors, the frame-rate measurement from
// host stamps or the recognizer's clock, the shared projection and the degenerate cases.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "vnt/recognizer/internal/features/nails/nail_pose.hpp"
#include "vnt/recognizer/internal/features/nails/textured_nails.hpp"
#include "vnt/recognizer/internal/utils/clock.hpp"
#include "vnt/types/frame_events.hpp"

namespace {

using namespace vnt;
using tex_nails = features::textured_nails<nn::tflite_runner>;

constexpr int W = 1280, H = 720;

// Rotations as the test sets them (identity unless told), noting the mirrored flag of each call.
struct scripted_rotations : features::nail_rotation_source {
    hand_model::nail_rotations value;
    mutable std::vector<bool> mirrored_calls;
    scripted_rotations() { value.fill(hand_model::rotation::Identity()); }
    hand_model::nail_rotations rotations(const hand_model::landmark_matrix&, bool mirrored) const override {
        mirrored_calls.push_back(mirrored);
        return value;
    }
};

// A flat, straight hand in image pixels: finger k along x = 500 + 60k, its four landmarks 40 px
// apart upwards from y = 500, the tip at y = 340.
struct hand_points {
    std::array<point2d, 21> p{};
    hand_points() {
        p[0] = {620.f, 560.f};
        for (int k = 0; k < 5; ++k)
            for (int i = 1; i <= 4; ++i) p[std::size_t(4 * k + i)] = {500.f + 60.f * float(k), 540.f - 40.f * float(i)};
    }
    point2d tip(int k) const { return p[std::size_t(4 * k + 4)]; }
};

std::shared_ptr<frame_data> image_frame() {
    std::shared_ptr<unsigned char> data(new unsigned char[std::size_t(W) * H * 3](),
                                        std::default_delete<unsigned char[]>());
    auto frame = std::make_shared<frame_data>();
    frame->add_new_data<full_image_t>(full_image_t(bpc8_image_t(
        data, interfaces::pixel_format::rgb, image_format(W, H, camera_orientation::deg_0, false, 0, std::nullopt))));
    return frame;
}

// The skeleton's basis is the image's own, so its landmarks are image pixels; `hand_rect` in pixels.
void add_skeleton(frame_data& frame, const hand_points& hand, pixel_rect hand_rect = {400, 250, 500, 400}) {
    const transformation basis = frame.try_get_data<full_image_t>()->image_basis();
    hand_skelet_result s;
    s.basis_transform = basis;
    s.landmarks_2d = hand.p;
    s.roi = transform(hand_rect, basis.inverse());
    frame.add_new_data<hand_skelet_result>(std::move(s));
}

struct nail {
    point2d centroid;
    std::vector<point2d> pixels;
};

// A w x h block of pixels centred on c.
nail block(point2d c, int w, int h) {
    nail n{c, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            n.pixels.push_back({c.x - float(w - 1) / 2.f + float(x), c.y - float(h - 1) / 2.f + float(y)});
    return n;
}

void add_nails(frame_data& frame, const std::vector<nail>& nails) {
    nails_segm_result r;
    r.centroids.push_back({0.f, 0.f});
    r.nail_pixels.emplace_back();
    for (const auto& n : nails) {
        r.centroids.push_back(n.centroid);
        r.nail_pixels.push_back(n.pixels);
    }
    frame.add_new_data<nails_segm_result>(std::move(r));
}

std::vector<nail> five_nails(const hand_points& hand, std::array<int, 5> widths = {12, 12, 12, 12, 12}) {
    std::vector<nail> nails;
    for (int k = 0; k < 5; ++k) nails.push_back(block(hand.tip(k), widths[std::size_t(k)], 20));
    return nails;
}

struct textured_nails_test : ::testing::Test {
    scripted_rotations* rotations = nullptr;
    std::unique_ptr<tex_nails> feature;
    void SetUp() override {
        auto source = std::make_unique<scripted_rotations>();
        rotations = source.get();
        feature = std::make_unique<tex_nails>(std::move(source));
    }
    const textured_nails_transforms* run(frame_data& frame) {
        feature->process_impl(frame);
        return frame.try_get_data<textured_nails_transforms>();
    }
    // One frame of the standard hand with these nails, stamped when stamp_us >= 0.
    const textured_nails_transforms* run(const std::vector<nail>& nails, int64_t stamp_us = 0,
                                         const hand_points& hand = {}) {
        m_frames.push_back(image_frame());
        auto& frame = *m_frames.back();
        frame.timestamp_us = stamp_us;
        add_skeleton(frame, hand);
        add_nails(frame, nails);
        return run(frame);
    }
    std::vector<std::shared_ptr<frame_data>> m_frames;
};

TEST_F(textured_nails_test, a_frame_without_skeleton_or_nails_gets_nothing) {
    const hand_points hand;
    auto no_skeleton = image_frame();
    add_nails(*no_skeleton, five_nails(hand));
    EXPECT_EQ(run(*no_skeleton), nullptr);
    auto no_nails = image_frame();
    add_skeleton(*no_nails, hand);
    EXPECT_EQ(run(*no_nails), nullptr);
    EXPECT_TRUE(rotations->mirrored_calls.empty());
}

TEST_F(textured_nails_test, a_hand_over_the_edges_or_with_a_bent_finger_is_not_used) {
    const hand_points hand;
    struct row {
        pixel_rect rect;
        bool used;
    };
    // Width 500, height 400: left 12 % / 14 %, top 31 % / 33 %, right 19 % / 21 %, bottom 29 % / 31 %.
    const row rows[] = {
        {{400, 250, 500, 400}, true},  {{-60, 250, 500, 400}, true},   {{-70, 250, 500, 400}, false},
        {{400, -124, 500, 400}, true}, {{400, -132, 500, 400}, false}, {{875, 250, 500, 400}, true},
        {{885, 250, 500, 400}, false}, {{400, 436, 500, 400}, true},   {{400, 444, 500, 400}, false},
    };
    for (const auto& r : rows) {
        auto frame = image_frame();
        add_skeleton(*frame, hand, r.rect);
        add_nails(*frame, five_nails(hand));
        EXPECT_EQ(run(*frame) != nullptr, r.used) << r.rect.x << "," << r.rect.y;
    }
    // The little finger's tip bone turned against the bone below it: a dot product of 0.71 is
    // straight enough, 0.69 is bent.
    for (const float dot : {0.71f, 0.69f}) {
        hand_points bent;
        const float s = std::sqrt(1.f - dot * dot);
        bent.p[20] = {bent.p[19].x + 40.f * s, bent.p[19].y - 40.f * dot};
        auto frame = image_frame();
        add_skeleton(*frame, bent);
        add_nails(*frame, five_nails(bent));
        EXPECT_EQ(run(*frame) != nullptr, dot > 0.7f) << dot;
    }
}

TEST_F(textured_nails_test, nails_go_to_the_nearest_tip_within_twice_the_root_of_their_size) {
    const hand_points hand;
    const point2d tip = hand.tip(2);
    // 144 pixels: a reach of 24 px.
    auto near = block({tip.x, tip.y + 23.5f}, 12, 12);
    near.centroid = {tip.x, tip.y + 23.5f};
    auto far = near;
    far.centroid = {tip.x, tip.y + 24.5f};
    const auto* placed = run({near});
    ASSERT_NE(placed, nullptr);
    ASSERT_EQ(placed->finger_indices, std::vector<uint32_t>{2});
    const auto* missed = run({far});
    ASSERT_NE(missed, nullptr);
    EXPECT_TRUE(missed->finger_indices.empty());

    // Two nails at the same tip: the later one wins (its stretch tells them apart); a nail of 100
    // or fewer pixels has an empty list and never matches.
    const auto first = block(tip, 12, 20), second = block(tip, 16, 20);
    nail small{hand.tip(3), {}};
    const auto* both = run({first, second, small});
    ASSERT_NE(both, nullptr);
    ASSERT_EQ(both->finger_indices, std::vector<uint32_t>{2});
    EXPECT_NEAR(both->tex_st_a[0], 19.f / 15.f * std::sqrt(2.f) / 2.f, 1e-4f);
    EXPECT_EQ(rotations->mirrored_calls.back(), true); // little finger right of the thumb
}

TEST_F(textured_nails_test, size_factors_equalise_from_four_nails_on) {
    // Identity rotations: a nail's size is its width across the finger over the square root of 2,
    // so the factors follow the widths (pixel spans one less than the block widths).
    struct row {
        std::vector<int> widths;
        std::vector<float> factors;
    };
    const row rows[] = {
        {{11, 21, 31}, {1.f, 1.f, 1.f}},
        {{11, 21, 31, 41}, {0.9f, 1.f, 1.f, 1.f}},
        {{11, 41, 21, 31, 51}, {0.9f, 1.f, 1.f, 1.f, 0.8f}},
    };
    const hand_points hand;
    for (const auto& r : rows) {
        SetUp();
        std::vector<nail> nails;
        for (std::size_t k = 0; k < r.widths.size(); ++k) nails.push_back(block(hand.tip(int(k)), r.widths[k], 20));
        const auto* result = run(nails);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->tex_st_b.size(), r.factors.size());
        for (std::size_t i = 0; i < r.factors.size(); ++i) EXPECT_NEAR(result->tex_st_b[i], r.factors[i], 1e-5f) << i;
        // Depth of the projection = the largest size: far - near = 4 x depth.
        const float largest = float(*std::max_element(r.widths.begin(), r.widths.end()) - 1) / std::sqrt(2.f);
        EXPECT_NEAR(-2.f / result->projection[10] / 4.f, largest, 1e-3f);
        EXPECT_EQ(result->rect, pixel_rect(0, 0, W, H));
    }
}

std::atomic<int64_t> g_clock_ns{0};
utils::steady_time fake_clock() { return utils::steady_time(std::chrono::nanoseconds(g_clock_ns.load())); }

TEST_F(textured_nails_test, the_frame_rate_is_measured_once_after_twenty_nails) {
    const hand_points hand;
    struct row {
        int64_t step_us;
        double rate;
    };
    for (const row r : {row{33333, 30.0}, row{50000, 20.0}, row{16667, 60.0}}) {
        SetUp();
        // Four frames of five nails, then the fifth measures.
        for (int i = 0; i < 4; ++i) run(five_nails(hand), 1000 + i * r.step_us);
        EXPECT_FALSE(feature->frame_rate());
        run(five_nails(hand), 1000 + 4 * r.step_us);
        ASSERT_TRUE(feature->frame_rate());
        EXPECT_NEAR(*feature->frame_rate(), r.rate, 0.01);
        // Measured once: a later, slower frame and a clean change nothing.
        feature->clean_impl();
        run(five_nails(hand), 1000 + 10 * r.step_us);
        EXPECT_NEAR(*feature->frame_rate(), r.rate, 0.01);
    }
    // Without host stamps the recognizer's clock gives the time.
    SetUp();
    utils::set_clock_source(fake_clock);
    for (int i = 0; i < 5; ++i) {
        g_clock_ns = 5'000'000'000 + int64_t(i) * 40'000'000;
        run(five_nails(hand), -1);
    }
    utils::set_clock_source(nullptr);
    ASSERT_TRUE(feature->frame_rate());
    EXPECT_NEAR(*feature->frame_rate(), 25.0, 1e-6);
}

TEST_F(textured_nails_test, a_degenerate_fit_leaves_out_that_nail_only_and_no_match_gives_an_empty_event) {
    const hand_points hand;
    auto nails = five_nails(hand);
    // One column of 30 pixels: no width across the finger.
    nails[1] = block(hand.tip(1), 1, 30);
    const auto* result = run(nails);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->finger_indices, (std::vector<uint32_t>{0, 2, 3, 4}));
    for (const auto& m : result->nail_transforms)
        for (const float v : m) ASSERT_TRUE(std::isfinite(v));

    const auto* empty = run({block({100.f, 100.f}, 12, 20)});
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->nail_transforms.empty());
    EXPECT_TRUE(empty->tex_st_a.empty() && empty->tex_st_b.empty() && empty->finger_indices.empty());
    EXPECT_EQ(empty->rect, pixel_rect());
    EXPECT_EQ(empty->basis_transform, transformation());
    for (const float v : empty->projection) EXPECT_EQ(v, 0.f);
}

TEST_F(textured_nails_test, the_strip_middle_lands_on_the_nail_centroid) {
    const hand_points hand;
    const auto* result = run(five_nails(hand));
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->nail_transforms.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // The middle of the visible strip (rows 8 and 9 of span 0..16) through the model matrix.
        const auto& strip = nail_pose::strip_vertices();
        const Eigen::Vector3f p = (strip.row(8) + strip.row(9)).transpose() / 2.f;
        const auto& m = result->nail_transforms[i];
        // Row vector times the column-by-column matrix; the translation in the fourth row.
        float x = m[3], y = m[7];
        for (int r = 0; r < 3; ++r) {
            x += p[r] * m[std::size_t(r)];
            y += p[r] * m[std::size_t(4 + r)];
        }
        EXPECT_NEAR(x + W / 2.f, hand.tip(int(i)).x, 1e-2f) << i;
        EXPECT_NEAR(H / 2.f - y, hand.tip(int(i)).y, 1e-2f) << i;
    }
}

} // namespace
