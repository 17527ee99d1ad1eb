// The hand detector and the hand skeleton on real stills with the palm and hand networks
// ($VNT_MODEL_DIR/flow/, made by scripts/fetch-models): the raised hand of messi5.jpg is found and
// gets 21 landmarks on the second frame, onto which the built-in hand poses its nails; no palm on
// the stills without a visible hand. Skipped without the models or the stills; VNT_REQUIRE_MODELS=1
// and VNT_REQUIRE_TEST_DATA=1 make a missing file fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vnt/recognizer/internal/features/hands/hand_detector.hpp"
#include "vnt/recognizer/internal/features/hands/hand_model.hpp"
#include "vnt/recognizer/internal/features/hands/hand_skelet.hpp"
#include "vnt/recognizer/internal/nn/warps.hpp"
#include "vnt/recognizer/internal/utils/palm_decoding.hpp"
#include "vnt/test/face_stills.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/utils/resource_manager.hpp"

#include "network_test_helpers.hpp"

namespace {

using namespace vnt;
using runner = nn::tflite_runner;

using test::models_with;

std::shared_ptr<frame_data> frame_of(const test::still_picture& still) {
    return test::rgb_frame(still.width, still.height, still.rgb);
}

class hand_stills : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string dir = models_with({"flow/palm_detection.tflite", "flow/hand_landmark.tflite"});
        if (dir.empty()) GTEST_SKIP() << "the hand networks are not available (scripts/fetch-models, VNT_MODEL_DIR)";
        m_resources = std::make_unique<resource_manager>();
        m_resources->add_url_scheme_handler("file");
        m_resources->add_base_url("file:///");
        m_resources->add_base_url("file://" + dir + "/");
    }
    std::unique_ptr<resource_manager> m_resources;
};

// The palm square of a frame in image pixels: left, top, right, bottom.
std::array<float, 4> palm_in_pixels(const frame_data& frame) {
    const auto& palm = frame.get_data<hand_rect_result>();
    const transformation to_pixels = palm.basis_transform.inverse() >> frame.get_data<full_image_t>().basis_transform;
    const point2d a = to_pixels * palm.rects.at(0).corners[0], c = to_pixels * palm.rects.at(0).corners[2];
    return {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
}

TEST_F(hand_stills, the_raised_hand_is_found_and_gets_its_skeleton) {
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    features::hand_detector<runner> detector;
    auto frame = frame_of(still);
    detector.process_impl(*frame);
    ASSERT_NE(frame->try_get_data<hand_rect_result>(), nullptr);
    const auto [l, t, r, b] = palm_in_pixels(*frame);
    std::printf("messi5.jpg: palm %.1f,%.1f - %.1f,%.1f, confidence %.1f\n", l, t, r, b,
                frame->get_data<hand_rect_result>().rects[0].confidence);
    EXPECT_TRUE(l < 356.f && r > 356.f && t < 162.f && b > 162.f) << l << "," << t << " - " << r << "," << b;

    int64_t now = 1000;
    features::options_storage options;
    features::hand_skelet<runner> skeleton(options, [&] { return now; });
    auto first = frame_of(still);
    skeleton.process_impl(*first);
    EXPECT_EQ(first->try_get_data<hand_skelet_result>(), nullptr) << "a new hand is published from its second frame";
    ASSERT_FALSE(skeleton.searching()) << "the hand is tracked";
    auto second = frame_of(still);
    now += 33;
    skeleton.process_impl(*second);
    ASSERT_NE(second->try_get_data<hand_skelet_result>(), nullptr);
    EXPECT_EQ(second->try_get_data<hand_rect_result>(), nullptr) << "tracking runs no detector";
    const auto& result = second->get_data<hand_skelet_result>();
    const transformation to_pixels =
        result.basis_transform.inverse() >> second->get_data<full_image_t>().basis_transform;
    const float cx = (l + r) / 2.f, cy = (t + b) / 2.f, half = 0.75f * (r - l);
    for (std::size_t i = 0; i < 21; ++i) {
        const point2d p = to_pixels * result.landmarks_2d[i];
        EXPECT_TRUE(std::abs(p.x - cx) < half && std::abs(p.y - cy) < half)
            << "landmark " << i << " at " << p.x << "," << p.y;
    }

    // The built-in hand posed onto this skeleton as the nails feature does it (x, y and z x the
    // side, the mirrored hand when the little finger lies right of the thumb): every nail turns
    // with its finger, its long axis along the finger's last bone (from the tip back).
    hand_model::landmark_matrix skeleton_points;
    for (int j = 0; j < 21; ++j)
        skeleton_points.col(j) << result.landmarks_2d[std::size_t(j)].x, result.landmarks_2d[std::size_t(j)].y,
            result.normalized_landmarks_3d[std::size_t(j)][2] * 224.f;
    const hand_model::hand model(!(skeleton_points(0, 20) - skeleton_points(0, 4) > 0.f));
    const std::array<int, 5> tips{4, 8, 12, 16, 20};
    const hand_model::nail_rotations nails = model.get_nail_rotations(skeleton_points, tips);
    for (std::size_t f = 0; f < 5; ++f) {
        ASSERT_TRUE(nails[f].allFinite()) << f;
        EXPECT_TRUE((nails[f] * nails[f].transpose()).isApprox(Eigen::Matrix3f::Identity(), 1e-4f)) << f;
        const Eigen::Vector3f last = (skeleton_points.col(tips[f]) - skeleton_points.col(tips[f] - 1)).normalized();
        EXPECT_LT((nails[f] * Eigen::Vector3f::UnitY()).dot(last), -0.9f) << "finger " << f;
    }
}

TEST_F(hand_stills, no_palm_without_a_visible_hand) {
    features::hand_detector<runner> detector;
    for (const char* file : {"grace_hopper.jpg", "astronaut.png", "coffee.png", "chelsea.png"}) {
        VNT_STILL_OR_SKIP(still, file);
        auto frame = frame_of(still);
        detector.process_impl(*frame);
        const auto* palm = frame->try_get_data<hand_rect_result>();
        EXPECT_EQ(palm, nullptr) << file << ": confidence " << (palm ? palm->rects[0].confidence : 0.f);
    }
}

// ----------------------------------------------------------------------------------------------
// The derived palm network: the public palm_detection_full (2016 anchors over 192) behind an input
// step (-1..1 to 0..1), re-expressed into the 896 slots of the 128 layout with a per-slot soft
// maximum. The reference below computes that from the public model's answer.

constexpr int palm_values = 19; // 18 regressors and the score logit
using palm_row = std::array<float, palm_values>;

int slot_of_cell(int c) { return 2 * (c / 3) + (c % 3 == 0 ? 0 : 1); }

// The stronger of two rows by their logits: b + w (a - b), w = logistic(64 (a.logit - b.logit)).
palm_row stronger(const palm_row& a, const palm_row& b) {
    palm_row difference, out;
    for (int k = 0; k < palm_values; ++k) difference[std::size_t(k)] = a[std::size_t(k)] + b[std::size_t(k)] * -1.f;
    const float w = 1.f / (1.f + std::exp(-(difference[palm_values - 1] * 64.f)));
    for (int k = 0; k < palm_values; ++k) out[std::size_t(k)] = b[std::size_t(k)] + difference[std::size_t(k)] * w;
    return out;
}

// The public answer (boxes 2016 x 18, logits 2016) in the 896 slots: regressors re-expressed
// around the slot whose cell holds the public cell's centre, then per axis (x, then y) slot 2k from
// cell 3k and slot 2k + 1 the stronger of cells 3k + 1 and 3k + 2.
struct slot_answer {
    std::vector<float> boxes = std::vector<float>(896 * 18);
    std::vector<float> scores = std::vector<float>(896);
};

slot_answer in_slots(const float* boxes, const float* scores) {
    slot_answer out;
    std::size_t row = 0, slot_row = 0;
    for (const auto& [n, per_cell] : {std::pair{24, 2}, std::pair{12, 6}}) {
        const int m = n * 2 / 3;
        // grid[(y * columns + x) * per_cell + a]
        std::vector<palm_row> grid(std::size_t(n * n * per_cell));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float dx = float(128.0 * ((x + 0.5) / n - (slot_of_cell(x) + 0.5) / m));
                const float dy = float(128.0 * ((y + 0.5) / n - (slot_of_cell(y) + 0.5) / m));
                for (int a = 0; a < per_cell; ++a, ++row) {
                    palm_row& r = grid[std::size_t((y * n + x) * per_cell + a)];
                    for (int k = 0; k < 18; ++k) {
                        const float offset = k == 2 || k == 3 ? 0.f : (k % 2 == 0 ? dx : dy);
                        r[std::size_t(k)] = boxes[18 * row + std::size_t(k)] * float(2.0 / 3.0) + offset;
                    }
                    r[18] = scores[row];
                }
            }
        std::vector<palm_row> along_x(std::size_t(n * m * per_cell));
        for (int y = 0; y < n; ++y)
            for (int k = 0; k < n / 3; ++k)
                for (int a = 0; a < per_cell; ++a) {
                    const auto at = [&](int x) { return grid[std::size_t((y * n + x) * per_cell + a)]; };
                    along_x[std::size_t((y * m + 2 * k) * per_cell + a)] = at(3 * k);
                    along_x[std::size_t((y * m + 2 * k + 1) * per_cell + a)] = stronger(at(3 * k + 1), at(3 * k + 2));
                }
        for (int k = 0; k < n / 3; ++k)
            for (int x = 0; x < m; ++x)
                for (int a = 0; a < per_cell; ++a) {
                    const auto at = [&](int y) { return along_x[std::size_t((y * m + x) * per_cell + a)]; };
                    const palm_row even = at(3 * k), odd = stronger(at(3 * k + 1), at(3 * k + 2));
                    for (const auto& [slot_y, r] : {std::pair{2 * k, even}, std::pair{2 * k + 1, odd}}) {
                        const std::size_t d = slot_row + std::size_t((slot_y * m + x) * per_cell + a);
                        std::copy(r.begin(), r.begin() + 18, out.boxes.begin() + std::ptrdiff_t(18 * d));
                        out.scores[d] = r[18];
                    }
                }
        slot_row += std::size_t(m * m * per_cell);
    }
    return out;
}

// The best palm square of an answer, in 192 input pixels: the public layout (2016 anchors,
// regressors in 192 pixels) or the slots (the 896 anchors of the 128 layout, 128ths).
utils::palm_detection best_palm(const float* boxes, const float* scores, bool slots) {
    std::vector<utils::palm_anchor> anchors;
    utils::generate_palm_anchors(anchors, slots ? 128 : 192);
    const auto palms = utils::decode_palm_boxes({192, 192}, boxes, scores, anchors, slots ? 128.f : 192.f);
    return palms.empty() ? utils::palm_detection{} : palms.front();
}

void expect_same_square(const utils::palm_detection& a, const utils::palm_detection& b, float pixels, float radians) {
    ASSERT_GT(a.score, 0.f);
    ASSERT_GT(b.score, 0.f);
    EXPECT_NEAR(a.xmin, b.xmin, pixels);
    EXPECT_NEAR(a.ymin, b.ymin, pixels);
    EXPECT_NEAR(a.width, b.width, pixels);
    EXPECT_NEAR(a.rotation, b.rotation, radians);
}

TEST_F(hand_stills, the_derived_palm_network_answers_the_public_one_in_the_slots) {
    const char* dir = std::getenv("VNT_MODEL_DIR");
    const std::string public_model = std::string(dir) + "/palm_detection_full.tflite";
    if (!std::filesystem::exists(public_model)) {
        if (const char* r = std::getenv("VNT_REQUIRE_MODELS"); r && std::string(r) == "1") FAIL() << public_model;
        GTEST_SKIP() << public_model << " is missing";
    }
    VNT_STILL_OR_SKIP(still, "messi5.jpg");
    runner derived(std::string(dir) + "/flow/palm_detection.tflite", "derived", runner::mode::xnnpack, 1);
    runner original(public_model, "public", runner::mode::xnnpack, 1);
    const nn::tensor_dims in = derived.input_tensor(0);
    ASSERT_EQ(in, original.input_tensor(0));
    ASSERT_EQ(derived.output_tensor(0).total(), 896 * 18);
    ASSERT_EQ(derived.output_tensor(1).total(), 896);
    ASSERT_EQ(original.output_tensor(0).total(), 2016 * 18);
    // The picture letterboxed as the hand detector does it; the public model gets exactly what the
    // derived one's input step makes of that.
    std::vector<float> signed_input(std::size_t(in.total())), unit_input(signed_input.size());
    std::vector<uint8_t> scratch(std::size_t(in.width * in.height * 7));
    auto frame = frame_of(still);
    nn::letterboxed_signed_rgb(frame->get_data<full_image_t>(), scratch.data(), in.width, in.height,
                               signed_input.data());
    for (std::size_t i = 0; i < signed_input.size(); ++i) unit_input[i] = signed_input[i] * 0.5f + 0.5f;
    std::vector<float> boxes(896 * 18), scores(896), public_boxes(2016 * 18), public_scores(2016);
    derived.input(signed_input.data(), in)
        .run()
        .output(boxes.data(), derived.output_tensor(0))
        .output(scores.data(), derived.output_tensor(1));
    original.input(unit_input.data(), in)
        .run()
        .output(public_boxes.data(), original.output_tensor(0))
        .output(public_scores.data(), original.output_tensor(1));
    const slot_answer expected = in_slots(public_boxes.data(), public_scores.data());
    float worst = 0.f;
    for (std::size_t i = 0; i < boxes.size(); ++i) worst = std::max(worst, std::abs(boxes[i] - expected.boxes[i]));
    for (std::size_t i = 0; i < scores.size(); ++i) worst = std::max(worst, std::abs(scores[i] - expected.scores[i]));
    std::printf("derived palm network vs the public one in the slots: largest difference %g\n", double(worst));
    EXPECT_LE(worst, 1e-4f);
    // The engine's decoding of the derived answer finds the public model's own best square.
    const utils::palm_detection mine = best_palm(boxes.data(), scores.data(), true);
    const utils::palm_detection theirs = best_palm(public_boxes.data(), public_scores.data(), false);
    std::printf("messi5.jpg best palm: derived %.3f,%.3f side %.3f turn %.4f score %.4f; public %.3f,%.3f side %.3f "
                "turn %.4f score %.4f\n",
                double(mine.xmin), double(mine.ymin), double(mine.width), double(mine.rotation), double(mine.score),
                double(theirs.xmin), double(theirs.ymin), double(theirs.width), double(theirs.rotation),
                double(theirs.score));
    expect_same_square(mine, theirs, 0.5f, 0.01f);
}

// A public answer holding palms at the listed public anchors (30 x 30 pixels, key point 2 at
// (dx, dy) from key point 0 at the centre), every other anchor far below the score limit.
struct public_answer {
    std::vector<float> boxes = std::vector<float>(2016 * 18, 0.f);
    std::vector<float> scores = std::vector<float>(2016, -50.f);
    void palm(std::size_t anchor, float logit, float cx = 0.f, float cy = 0.f, float side = 30.f, float dx = 6.f,
              float dy = -20.f) {
        float* r = boxes.data() + 18 * anchor;
        r[0] = cx;
        r[1] = cy;
        r[2] = r[3] = side;
        r[4] = cx;
        r[5] = cy;
        r[8] = cx + dx;
        r[9] = cy + dy;
        scores[anchor] = logit;
    }
};

std::size_t public_anchor(int map, int x, int y, int a) {
    return map == 0 ? std::size_t((y * 24 + x) * 2 + a) : std::size_t(1152 + (y * 12 + x) * 6 + a);
}

TEST(palm_slots, every_public_cell_reaches_its_slot_and_decodes_the_same_square) {
    struct cell {
        int map, x, y, a;
    };
    // Cells 3k, 3k + 1 and 3k + 2 along each axis, both maps, edge cells and a few anchors.
    for (const cell c : {cell{0, 0, 0, 0}, cell{0, 1, 0, 1}, cell{0, 2, 5, 0}, cell{0, 13, 14, 1}, cell{0, 23, 23, 1},
                         cell{1, 0, 0, 5}, cell{1, 4, 8, 2}, cell{1, 11, 10, 0}, cell{1, 7, 3, 3}}) {
        SCOPED_TRACE(testing::Message() << "map " << c.map << " cell " << c.x << "," << c.y << " anchor " << c.a);
        public_answer answer;
        answer.palm(public_anchor(c.map, c.x, c.y, c.a), 2.f, 3.f, -4.f);
        const slot_answer slots = in_slots(answer.boxes.data(), answer.scores.data());
        expect_same_square(best_palm(slots.boxes.data(), slots.scores.data(), true),
                           best_palm(answer.boxes.data(), answer.scores.data(), false), 1e-3f, 1e-5f);
        // It is the slot whose cell holds the public cell's centre.
        const int m = c.map == 0 ? 16 : 8;
        const std::size_t slot = c.map == 0 ? std::size_t((slot_of_cell(c.y) * m + slot_of_cell(c.x)) * 2 + c.a)
                                            : std::size_t(512 + (slot_of_cell(c.y) * m + slot_of_cell(c.x)) * 6 + c.a);
        EXPECT_NEAR(slots.scores[slot], 2.f, 1e-6f);
    }
}

TEST(palm_slots, the_stronger_member_wins_and_near_ties_blend_between_them) {
    // Cells 4 and 5 along x (one slot) of the stride-8 map: the stronger palm's square survives
    // alone when the logits are far apart, and near ties describe the same palm.
    const std::size_t a = public_anchor(0, 4, 9, 0), b = public_anchor(0, 5, 9, 0);
    public_answer far_apart;
    far_apart.palm(a, 0.5f, 0.f, 0.f);
    far_apart.palm(b, 3.f, -5.f, 2.f, 34.f, -8.f, -18.f);
    public_answer strong_only;
    strong_only.palm(b, 3.f, -5.f, 2.f, 34.f, -8.f, -18.f);
    slot_answer slots = in_slots(far_apart.boxes.data(), far_apart.scores.data());
    expect_same_square(best_palm(slots.boxes.data(), slots.scores.data(), true),
                       best_palm(strong_only.boxes.data(), strong_only.scores.data(), false), 1e-3f, 1e-4f);
    // 0.01 logits apart, boxes of the same palm (centres 2 pixels apart): the slot's square lies
    // between them, within 2 pixels of either member's.
    public_answer near_tie;
    near_tie.palm(a, 2.f, 0.f, 0.f);
    near_tie.palm(b, 1.99f, -8.f + 2.f, 0.f); // cell 5 lies 8 pixels right of cell 4
    slots = in_slots(near_tie.boxes.data(), near_tie.scores.data());
    const utils::palm_detection blended = best_palm(slots.boxes.data(), slots.scores.data(), true);
    for (const std::size_t member : {a, b}) {
        public_answer alone;
        const float* r = near_tie.boxes.data() + 18 * member;
        alone.palm(member, 2.f, r[0], r[1], r[2], r[8] - r[0], r[9] - r[1]);
        expect_same_square(blended, best_palm(alone.boxes.data(), alone.scores.data(), false), 2.f, 0.05f);
    }
}

} // namespace
