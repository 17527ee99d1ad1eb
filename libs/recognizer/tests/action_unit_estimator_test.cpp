// Action-unit estimation on synthetic head meshes: rest values plus one pattern, eye openness,
// brow calibration, the angle smoother, the yaw factors and the solver's degenerate cases; and the
// action-units feature over face results with one state per face slot.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "vnt/head_model/action_unit_tables.hpp"
#include "vnt/recognizer/internal/features/face/action_unit_estimator.hpp"
#include "vnt/recognizer/internal/features/face/actionunits.hpp"
#include "vnt/types/frame_events.hpp"
#include "vnt/types/not_owning_shared.hpp"

namespace {

using namespace vnt;
namespace data = action_unit_data;

// A head mesh whose nose, jaw and mouth samples sit at their rest values (everything else 0).
std::vector<float> rest_mesh() {
    // A mesh is one flat array of 3308 vertices with x, y and z in a row, so the y of vertex v
    // sits at 3 * v + 1. Every index in these tests is built that way.
    std::vector<float> v(3308 * 3, 0.f);
    for (std::size_t k = 0; k < 5; ++k) v[std::size_t(3 * data::nose_vertices[k] + 1)] = data::nose_rest[k];
    // Unlike the nose samples, which all read y, each jaw sample names its own vertex and axis: x
    // adds 0 to the index, anything else adds 1.
    for (std::size_t k = 0; k < 30; ++k) {
        const auto& c = data::jaw_components[k];
        v[std::size_t(3 * c.vertex + (c.of == data::axis::x ? 0 : 1))] = data::jaw_rest[k];
    }
    // The mouth sample subtracts the jaw-opening offset times the mouth-close pattern: put it back.
    for (std::size_t k = 0; k < 40; ++k)
        v[std::size_t(3 * data::mouth_points[k / 2] + int(k % 2))] =
            data::mouth_rest[k] + data::jaw_open_offset * data::mouth_patterns[0][k];
    return v;
}

// Estimates a single frame with a state of its own, so calls cannot influence one another. The
// weights start at -1, which makes a unit that the estimator leaves unwritten fail the exact zero
// checks below. The last argument marks a first frame, as frame == 0 does in the longer tests, and
// a1 is the head's yaw.
std::vector<float> estimate(const std::vector<float>& mesh, float a1 = 0.f) {
    action_unit_state state;
    std::vector<float> w(51, -1.f);
    estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {0.f, a1, 0.f}, true);
    return w;
}

// Each row adds one whole pattern to the rest mesh, so the solver should answer with about 1 for
// that pattern's unit and about 0 for the others. The bounds of 0.9 and 0.1 leave room for
// patterns that overlap a little.
TEST(action_unit_estimator, one_pattern_gives_its_unit) {
    struct row {
        const char* what;
        int unit;
        std::vector<float> mesh;
    };
    std::vector<row> rows;
    for (std::size_t p = 0; p < 2; ++p) {
        // A new rest mesh for each pattern keeps the previous pattern from being added on top.
        auto m = rest_mesh();
        for (std::size_t k = 0; k < 5; ++k) m[std::size_t(3 * data::nose_vertices[k] + 1)] += data::nose_patterns[p][k];
        rows.push_back({p ? "nose sneer right" : "nose sneer left", data::nose_units[p], m});
    }
    for (std::size_t p = 0; p < 3; ++p) {
        auto m = rest_mesh();
        for (std::size_t k = 0; k < 30; ++k) {
            const auto& c = data::jaw_components[k];
            m[std::size_t(3 * c.vertex + (c.of == data::axis::x ? 0 : 1))] += data::jaw_patterns[p][k];
        }
        rows.push_back({p == 0 ? "jaw left" : p == 1 ? "jaw right" : "jaw open", data::jaw_units[p], m});
    }
    for (const std::size_t p : {2u, 3u}) { // mouth left and right (x only: the y mean stays 0)
        auto m = rest_mesh();
        // Even k is the x and odd k the y of point k / 2, so the 40 numbers cover 20 mouth points.
        // For example k = 7 is the y of point 3.
        for (std::size_t k = 0; k < 40; ++k)
            m[std::size_t(3 * data::mouth_points[k / 2] + int(k % 2))] += data::mouth_patterns[p][k];
        rows.push_back({p == 2 ? "mouth left" : "mouth right", data::mouth_units[p], m});
    }
    const int solved[] = {9, 10, 11, 15, 16, 17, 18, 25, 26, 27, 28, 29, 30, 31, 32};
    for (const auto& r : rows) {
        const auto w = estimate(r.mesh);
        EXPECT_GE(w[std::size_t(r.unit)], 0.9f) << r.what;
        for (const int u : solved) {
            if (u == r.unit || (u == 11 && (r.unit == 15 || r.unit == 16))) continue; // a mouth weight opens the jaw
            EXPECT_LE(w[std::size_t(u)], 0.1f) << r.what << " unit " << u;
        }
        // These 24 units must be written as exactly 0, whatever the mesh shows. Units 0 to 4, 12
        // to 14 and 37 to 40 are in neither list and are not compared here.
        for (const int u : {5, 6, 7, 8, 19, 20, 21, 22, 23, 24, 33, 34, 35, 36, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50})
            EXPECT_EQ(w[std::size_t(u)], 0.f) << r.what << " unit " << u;
    }
}

TEST(action_unit_estimator, eye_openness_and_its_smoothing) {
    // Blink falls in a straight line from 1 at openness 0 to 0 at 9.03, so 4.515 gives 0.5. Wide
    // then rises from 0 at 9.03 to 1 at 10.97, so 10 gives (10 - 9.03) / 1.94 = 0.5. The rows at
    // -1 and 14 check that both stay clamped outside these ranges.
    struct row {
        float openness, blink, wide;
    } rows[] = {{-1.f, 1.f, 0.f},  {0.f, 1.f, 0.f},    {4.515f, 0.5f, 0.f}, {9.03f, 0.f, 0.f},
                {10.f, 0.f, 0.5f}, {10.97f, 0.f, 1.f}, {14.f, 0.f, 1.f}};
    for (const auto& r : rows) {
        auto mesh = rest_mesh();
        // Openness is a difference between two vertices, so moving one of them is enough. It is
        // index 0 on the right eye but index 1 on the left; swapping them would turn the sign
        // round.
        mesh[std::size_t(3 * data::eye_openness_right[0] + 1)] = r.openness;
        mesh[std::size_t(3 * data::eye_openness_left[1] + 1)] = r.openness;
        action_unit_state state;
        std::vector<float> w(51);
        for (int frame = 0; frame < 3; ++frame) { // a constant difference keeps its value
            // Frame 0 starts the state and the next two frames continue it, so each row checks
            // both the starting value and what the smoothing makes of it.
            estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {}, frame == 0);
            EXPECT_NEAR(w[37], r.blink, 2e-3) << r.openness << " frame " << frame;
            EXPECT_NEAR(w[38], r.blink, 2e-3) << r.openness;
            EXPECT_NEAR(w[39], r.wide, 2e-3) << r.openness;
            EXPECT_NEAR(w[40], r.wide, 2e-3) << r.openness;
        }
    }
}

TEST(action_unit_estimator, brows_against_their_calibrated_rest) {
    auto mesh = rest_mesh();
    auto set_brows = [&](float y) {
        for (const int v : data::brow_vertices_right) mesh[std::size_t(3 * v + 1)] = y;
        for (const int v : data::brow_vertices_left) mesh[std::size_t(3 * v + 1)] = y;
    };
    action_unit_state state;
    std::vector<float> w(51);
    set_brows(30.f);
    // Thirty frames at the same height teach the state that y = 30 is this face's rest. The
    // weights must stay at 0 all the while, because rest is measured on the face itself and not
    // taken from a table.
    for (int frame = 0; frame < 30; ++frame) {
        estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {}, frame == 0);
        EXPECT_NEAR(w[3], 0.f, 1e-4);
        EXPECT_NEAR(w[0], 0.f, 1e-4);
    }
    // Five units above the learned rest is a full raise, so units 2, 3 and 4 reach 1. The same
    // height seen at a yaw of 0.45 is scaled by the brow yaw factor, 0.527.
    set_brows(35.f);
    estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {}, false);
    EXPECT_NEAR(w[3], 1.f, 1e-3);
    EXPECT_NEAR(w[4], 1.f, 1e-3);
    EXPECT_NEAR(w[2], 1.f, 1e-3);
    estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {0.f, 0.45f, 0.f}, false);
    EXPECT_NEAR(w[3], 0.527f, 1e-3) << "turned 0.45";
    // Half a unit below 30 gives 0.5 on unit 0. This works only if the two raised frames before it
    // have hardly moved the learned rest.
    set_brows(29.5f);
    estimate_action_units(state, mesh.data(), mesh.data(), w.data(), 0.f, {}, false);
    EXPECT_NEAR(w[0], 0.5f, 1e-3);
    EXPECT_EQ(w[3], 0.f);
}

TEST(action_unit_estimator, angle_smoother) {
    action_unit_state s;
    float o[3];
    // The last argument restarts the smoother, which then returns its input as it is. Starting at
    // 0 leaves no earlier movement for the next call to react to.
    smooth_head_angles(s, 0.f, 0.f, 0.f, &o[0], &o[1], &o[2], true);
    smooth_head_angles(s, 1.01f, 0.5f, -0.3f, &o[0], &o[1], &o[2], false);
    EXPECT_NEAR(o[0], 1.01f / 101.f, 1e-6) << "a still angle: 1/101";
    smooth_head_angles(s, 1.f, 0.f, 0.f, &o[0], &o[1], &o[2], false);
    // The share of the new angle grows with how far the output moved in the call before. That step
    // was 0.01, so 500 * 0.01 + 0.01 = 5.01 and alpha = 1 / (1 / 5.01 + 1), about 0.834. With no
    // earlier step only the 0.01 remains, which gives the 1/101 checked above.
    const float alpha = 1.f / (1.f / (500.f * 0.01f + 0.01f) + 1.f);
    EXPECT_NEAR(alpha, 0.83, 0.005);
    EXPECT_NEAR(o[0], 0.01f + (1.f - 0.01f) * alpha, 1e-4) << "after a 0.01 step";
    smooth_head_angles(s, 0.2f, 0.3f, 0.4f, &o[0], &o[1], &o[2], true);
    EXPECT_EQ(o[0], 0.2f);
    EXPECT_EQ(o[2], 0.4f);
}

// Both factors depend on the size of the yaw and not on its sign. The mouth factor is exactly 1
// for a straight head, while the brow factor comes out slightly above 1 there.
TEST(action_unit_estimator, yaw_factors) {
    for (const float x : {0.3f, -0.3f}) EXPECT_NEAR(mouth_yaw_factor(x), 0.5f, 1e-5);
    for (const float x : {0.45f, -0.45f}) EXPECT_NEAR(brow_yaw_factor(x), 0.527f, 1e-5);
    EXPECT_NEAR(brow_yaw_factor(0.f), 1.0004f, 1e-4);
    EXPECT_EQ(mouth_yaw_factor(0.f), 1.f);

    auto mesh = rest_mesh(); // mouth left at full weight, then turned
    for (std::size_t k = 0; k < 40; k += 2)
        mesh[std::size_t(3 * data::mouth_points[k / 2])] += data::mouth_patterns[2][k];
    // Both estimates use the same mesh, so their ratio is the mouth yaw factor alone and the test
    // need not know the exact straight-ahead weight.
    EXPECT_NEAR(estimate(mesh, 0.3f)[16], estimate(mesh)[16] * 0.5f, 1e-4);
}

TEST(action_unit_estimator, solver_degenerate_cases) {
    std::vector<int> active;
    // Each unit's pattern lies in one piece: two units of two samples, both equal to (1, 0).
    const float rows[] = {1.f, 0.f, 1.f, 0.f};
    // The squared norm is 1e-10 here, too little signal to choose units from. The list is still
    // resized and filled with zeros, so a caller never reads entries from an earlier call.
    EXPECT_FALSE(detect_active_units({1e-5f, 0.f}, rows, 2, active)) << "squared norm below 1e-8";
    EXPECT_EQ(active, (std::vector<int>{0, 0}));
    EXPECT_TRUE(detect_active_units({2.f, 0.f}, rows, 2, active));
    EXPECT_EQ(active, (std::vector<int>{1, 1}));
    EXPECT_FALSE(detect_active_units({0.f, 1.f}, rows, 2, active)) << "orthogonal";

    std::vector<float> result;
    // Any pair of weights that adds up to 1 fits this input, and a plain matrix inverse would not
    // exist. The solver has to settle on the smallest pair, 0.5 and 0.5.
    solve_unit_weights(result, {1.f, 0.f}, rows, {1, 1}, nullptr);
    EXPECT_NEAR(result[0], 0.5f, 1e-5) << "two equal patterns: the minimum-norm solution";
    EXPECT_NEAR(result[1], 0.5f, 1e-5);
    // All entries are below 1e-4 in size. Dividing by such columns would give huge weights, so
    // they have to count as empty and yield 0.
    const float tiny[] = {5e-5f, -5e-5f, 0.f, 9e-5f};
    solve_unit_weights(result, {1.f, 1.f}, tiny, {1, 1}, nullptr);
    EXPECT_EQ(result, (std::vector<float>{0.f, 0.f})) << "columns under 1e-4";
    const float pair[] = {1.f, 0.f, 0.f, 1.f};
    const float weights[] = {1.f, 2.f};
    // Unit 0 is marked inactive and stays 0 although its sample reads 0.25. Unit 1 would solve to
    // 3 and is cut to 1.
    solve_unit_weights(result, {0.25f, 3.f}, pair, {0, 1}, weights);
    EXPECT_EQ(result[0], 0.f);
    EXPECT_NEAR(result[1], 1.f, 1e-6) << "clamped";
    // These samples can be met exactly, so the weighting by 1 and 2 must not scale the answer.
    solve_unit_weights(result, {0.25f, 0.5f}, pair, {1, 1}, weights);
    EXPECT_NEAR(result[0], 0.25f, 1e-6);
    EXPECT_NEAR(result[1], 0.5f, 1e-6);
}

// A face record: present or not, the rest mesh with the brows at `brow` and the latents' rotation.
face_data unit_face(bool present, float brow = 30.f, float yaw = 0.f) {
    face_data f;
    f.face_rect.valid = present ? 1 : 0;
    f.vertices = rest_mesh();
    for (const int v : data::brow_vertices_right) f.vertices[std::size_t(3 * v + 1)] = brow;
    for (const int v : data::brow_vertices_left) f.vertices[std::size_t(3 * v + 1)] = brow;
    // The feature reports the first two latents as rotation_0 and rotation_1, which is how the
    // tests below follow the smoothing.
    f.latents.assign(36, 0.f);
    f.latents[0] = 0.1f;
    f.latents[1] = yaw;
    return f;
}

// The feature's records for one frame of the given faces.
std::vector<interfaces::action_units> run_units(features::actionunits& feature, std::vector<face_data> faces) {
    frame_data frame;
    frx_recognition_result r;
    r.faces = std::move(faces);
    frame.add_new_data<frx_recognition_result>(r);
    // The frame lives on this function's stack and the shared pointer does not own it, so the
    // records are copied out before returning.
    feature.postprocess(not_owning_shared(&frame), std::make_shared<frame_data>());
    const auto* units = frame.try_get_data<action_units_data>();
    return units ? units->units : std::vector<interfaces::action_units>{};
}

TEST(actionunits_feature, records_per_slot_and_host_units_untouched) {
    features::actionunits feature;
    frame_data host;
    // This frame has both a face result and an action-units record already, so the feature has to
    // leave the record alone instead of filling it. The frame after it has no face result and must
    // get no record.
    host.add_new_data<frx_recognition_result>(frx_recognition_result());
    host.add_new_data<action_units_data>(action_units_data{});
    feature.postprocess(not_owning_shared(&host), std::make_shared<frame_data>());
    EXPECT_TRUE(host.get_data<action_units_data>().units.empty()) << "the host's record stays";

    frame_data none;
    feature.postprocess(not_owning_shared(&none), std::make_shared<frame_data>());
    EXPECT_EQ(none.try_get_data<action_units_data>(), nullptr);

    // An absent face still takes up its place with an empty record, so the index in the output
    // equals the face slot. The state is keyed by the same index and exists only for the present
    // face.
    const auto units = run_units(feature, {unit_face(false), unit_face(true, 30.f, 0.2f)});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].weights.empty());
    EXPECT_EQ(units[0].rotation_0, 0.f);
    EXPECT_EQ(units[1].weights.size(), 51u);
    EXPECT_FLOAT_EQ(units[1].rotation_0, 0.1f) << "a new face: unsmoothed";
    EXPECT_FLOAT_EQ(units[1].rotation_1, 0.2f);
    EXPECT_EQ(feature.known_faces.count(1), 1u);
    EXPECT_EQ(feature.known_faces.count(0), 0u);
}

TEST(actionunits_feature, a_face_back_after_a_gap_starts_afresh) {
    features::actionunits feature;
    run_units(feature, {unit_face(true, 30.f, 0.f)});
    // The smoother had no movement before this frame, so it takes about 1/101 of the jump: 0.3
    // becomes roughly 0.003.
    auto moved = run_units(feature, {unit_face(true, 30.f, 0.3f)});
    EXPECT_LT(moved[0].rotation_1, 0.1f) << "a still head follows slowly";
    // One frame without the face is enough to drop its state, so on its return the rotation is
    // passed on unsmoothed.
    run_units(feature, {unit_face(false)});
    EXPECT_TRUE(feature.known_faces.empty());
    const auto back = run_units(feature, {unit_face(true, 30.f, 0.3f)});
    EXPECT_FLOAT_EQ(back[0].rotation_1, 0.3f);
    feature.clean();
    EXPECT_TRUE(feature.known_faces.empty());
}

// Face B's output with face A beside it equals B's output alone: nothing of A's smoothing or brow
// calibration reaches B.
TEST(actionunits_feature, faces_keep_their_own_state) {
    // Face B sits in slot 1 for both features; only slot 0 differs between them.
    features::actionunits pair, alone;
    for (int frame = 0; frame < 40; ++frame) {
        // The jumps fall on different frames: B turns at 20 and raises its brows at 32, A raises
        // its brows at 35. A is missing in frames 4, 13, 22 and 31, so restarts fall among them
        // too.
        const float a_brow = frame < 35 ? 20.f : 26.f, b_brow = frame < 32 ? 30.f : 33.f;
        const float a_yaw = 0.02f * float(frame % 7), b_yaw = frame < 20 ? 0.f : 0.25f;
        // Face A comes and goes, which restarts A's state only.
        const bool a_present = frame % 9 != 4;
        const auto both = run_units(pair, {unit_face(a_present, a_brow, a_yaw), unit_face(true, b_brow, b_yaw)});
        const auto b = run_units(alone, {unit_face(false), unit_face(true, b_brow, b_yaw)});
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[1].rotation_1, b[1].rotation_1) << frame;
        EXPECT_EQ(both[1].weights, b[1].weights) << frame;
    }
    // Comparing two outputs would also succeed if both were 0, so this checks that B's brow unit
    // really responds.
    const auto last = run_units(alone, {unit_face(false), unit_face(true, 33.f, 0.25f)});
    EXPECT_GT(last[1].weights[3], 0.3f) << "B's brows raised against its own rest";
}

// Two features on two threads at once (two recognizers' action units): each gives what it gives
// alone. The ThreadSanitizer run (scripts/test --tsan) checks that they share no unguarded state.
TEST(actionunits_feature, two_features_on_two_threads_keep_their_own_results) {
    const auto sequence = [](float yaw_step, std::vector<std::vector<float>>& out) {
        features::actionunits feature;
        for (int frame = 0; frame < 30; ++frame) {
            const auto units = run_units(feature, {unit_face(true, 30.f + float(frame % 5), yaw_step * float(frame))});
            out.push_back(units.at(0).weights);
            // The smoothed yaw is appended to the weights so that one vector comparison covers
            // both.
            out.back().push_back(units.at(0).rotation_1);
        }
    };
    // The results of the runs made one after the other are the reference. Each thread fills a
    // vector of its own, which is read only after both joins.
    std::vector<std::vector<float>> alone_a, alone_b, a, b;
    sequence(0.01f, alone_a);
    sequence(-0.02f, alone_b);
    std::thread first([&] { sequence(0.01f, a); });
    std::thread second([&] { sequence(-0.02f, b); });
    first.join();
    second.join();
    EXPECT_EQ(a, alone_a);
    EXPECT_EQ(b, alone_b);
    // Different yaw steps have to give different results, otherwise the two comparisons above
    // could not reveal a mix-up between the threads.
    EXPECT_NE(a, b);
}

} // namespace
