/*
 * Tests the bone physics, which turns a bone hierarchy and its first pose into particles joined by
 * links and gives back one skinning matrix per bone. Small skeletons with known positions are
 * built, settings are applied by bone name, frames are simulated with a growing time, and the
 * matrices, particles or JSON are checked. The tests cover the particle layout, the settings, the
 * output with and without simulation, model space, reset, bones placed from body pose points, and
 * degenerate input. The particles keep their state from frame to frame, so the order of the calls
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "vnt/renderer_common/bone_physics.hpp"
#include "vnt/renderer_common/internal/physics/particle_system.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;

// The key is a row-by-row 3x4 matrix without rotation, with the offset from the parent in the last
// column.
skm::bone_key key_at(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

// root at the origin, A one unit up from it, B one unit further up.
struct chain {
    chain() {
        animation.frames_size_ = 1;
        // The keys are relative to the parent, so B's offset of 1 on top of A's puts it at y = 2.
        animation.keys_ = {key_at(0, 0, 0), key_at(0, 1, 0), key_at(0, 1, 0)};
        hierarchy.parent_indices_ = {0, 0, 1};
        hierarchy.bone_matrices_ = {glm::mat4(1.f), glm::mat4(1.f), glm::mat4(1.f)};
        hierarchy.bone_names_ = {"root", "A", "B"};
    }
    skm::animation animation;
    skm::hierarchy hierarchy;
};

TEST(bone_physics, a_chain_gets_its_particles_anchor_and_names) {
    chain c;
    bone_physics physics(3, c.animation, c.hierarchy);
    const std::vector<std::string> names{"root", "A", "B", "~root"};
    // There is one particle per bone in bone order, and then the anchor, named after the root with
    // a tilde in front.
    EXPECT_EQ(physics.particle_names(), names);
    const auto& rest = physics.rest_positions();
    ASSERT_EQ(rest.size(), 4u);
    // A bone's particle sits at the far end of the bone, where its child begins. The last bone has
    // no child, so its end is put half a link further on: 2 + 0.5 * (2 - 1) = 2.5.
    EXPECT_EQ(rest[0], glm::vec3(0, 1, 0));    // at A
    EXPECT_EQ(rest[1], glm::vec3(0, 2, 0));    // at B
    EXPECT_EQ(rest[2], glm::vec3(0, 2.5f, 0)); // B + 0.5 (B - A)
    EXPECT_EQ(rest[3], glm::vec3(0, 0, 0));    // the anchor at the root
    // The particle of the root hangs from the anchor at index 3, and the anchor is its own parent.
    // That leaves three links for four particles.
    EXPECT_EQ(physics.particle_parents(), (std::vector<uint16_t>{3, 0, 1, 3}));
    EXPECT_EQ(physics.hierarchy_links_count(), 3u);
}

TEST(bone_physics, json_of_a_fresh_instance_and_after_settings) {
    chain c;
    bone_physics physics(3, c.animation, c.hierarchy);
    auto j = physics.to_json();
    // The numbers are inverse masses: the anchor's 0 means that it cannot be moved, and the bones
    // start at 1.
    EXPECT_EQ(j["bones"], nlohmann::json({{"A", 1.0}, {"B", 1.0}, {"root", 1.0}, {"~root", 0.0}}));
    EXPECT_EQ(j["gravity"], nlohmann::json::array({0.0, -1.0, 0.0}));
    // The setting is a float, so the JSON holds 0.99f widened to double, which is not equal to the
    // double 0.99.
    EXPECT_EQ(j["damping"].get<double>(), double(0.99f));
    EXPECT_FALSE(j.contains("spheres"));
    EXPECT_FALSE(j.contains("constraints"));

    physics.set_inv_mass("~root", 0.5f);
    // No bone has this name. The call must be harmless, and the constraint to the same name below
    // must not appear in the output.
    physics.set_inv_mass("nobody", 0.25f);
    physics.set_constraint("A", "B", 0.3f);
    // The length of 5 comes back as 1 in the JSON, while the 0.3 set above is kept as it is.
    physics.set_constraint("root", "B", 5.f);
    physics.set_constraint("root", "nobody", 1.f);
    physics.set_sphere_collider(3, {1, 2, 3}, 4.f);
    j = physics.to_json();
    EXPECT_EQ(j["bones"]["~root"].get<double>(), 0.5);
    ASSERT_EQ(j["constraints"].size(), 2u);
    EXPECT_EQ(j["constraints"][0], nlohmann::json({{"from", "A"}, {"to", "B"}, {"length", double(0.3f)}}));
    EXPECT_EQ(j["constraints"][1], nlohmann::json({{"from", "root"}, {"to", "B"}, {"length", 1.0}}));
    // Setting index 3 grows the list to four; the spheres before it that were not set have radius
    // 0.
    ASSERT_EQ(j["spheres"].size(), 4u);
    EXPECT_EQ(j["spheres"][0]["radius"].get<double>(), 0.0);
    EXPECT_EQ(j["spheres"][3], nlohmann::json({{"center", {{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}}, {"radius", 4.0}}));
}

TEST(bone_physics, sphere_indices_above_255_are_refused) {
    chain c;
    bone_physics physics(3, c.animation, c.hierarchy);
    physics.set_sphere_collider(255, {0, 0, 0}, 1.f);
    // Index 255 is the last one accepted, and it makes a list of 256 spheres.
    EXPECT_EQ(physics.to_json()["spheres"].size(), 256u);
    vnt::test::capture_stderr err;
    try {
        physics.set_sphere_collider(256, {0, 0, 0}, 1.f);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(". Sphere collider index out of range: 256"), std::string::npos) << text;
    }
}

TEST(bone_physics, without_simulation_the_output_is_the_construction_pose) {
    chain c;
    // B stands at y = 2 in the pose, so the matrix that undoes it moves by -2.
    c.hierarchy.bone_matrices_[2] = glm::translate(glm::mat4(1.f), glm::vec3(0, -2, 0)); // B's inverse bind
    bone_physics physics(3, c.animation, c.hierarchy);
    vnt::test::log_recording log;
    const glm::mat4 model_view = glm::translate(glm::mat4(1.f), glm::vec3(5, 0, 0));
    // The last two arguments ask for model space and for simulation. With both off, the shift of 5
    // along x in the transform must not show in the result.
    const auto& skin = physics.simulate(model_view, glm::quat(1, 0, 0, 0), 1.f, false, false);
    ASSERT_EQ(skin.size(), 3u);
    // G[B] = translate(0, 2, 0); times its inverse bind gives the identity.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(skin[2][r], glm::vec4(r == 0, r == 1, r == 2, 0)) << r;
    // The matrix is indexed by bone, then row, then column, so this is the y translation. A's
    // inverse bind is the identity, which leaves its pose visible.
    EXPECT_EQ(skin[1][1][3], 1.f); // A: translation y 1
    EXPECT_TRUE(log.entries("bone_physics").empty());

    // In model space the inverse transform is applied to each matrix: A's translation x becomes -5.
    const auto& mv = physics.simulate(model_view, glm::quat(1, 0, 0, 0), 3.f, true, false);
    EXPECT_EQ(mv[1][0], glm::vec4(1, 0, 0, -5));
    EXPECT_EQ(mv[1][1], glm::vec4(0, 1, 0, 1));
}

// root at the origin with one child one unit along x: a horizontal two-bone chain. The inverse bind
// matrices undo the construction pose, so a skinning matrix maps construction positions to current.
struct arm {
    arm() {
        animation.frames_size_ = 1;
        animation.keys_ = {key_at(0, 0, 0), key_at(1, 0, 0)};
        hierarchy.parent_indices_ = {0, 0};
        // The tip is at x = 1 in the pose, and its inverse bind moves it back by 1.
        hierarchy.bone_matrices_ = {glm::mat4(1.f), glm::translate(glm::mat4(1.f), glm::vec3(-1, 0, 0))};
        hierarchy.bone_names_ = {"root", "tip"};
    }
    skm::animation animation;
    skm::hierarchy hierarchy;
};

// A skinning matrix holds the three rows of an affine transform, so each coordinate is the dot
// product of a row with the point extended by 1.
glm::vec3 apply(const glm::mat3x4& s, const glm::vec3& p) {
    const glm::vec4 q(p, 1.f);
    return {glm::dot(s[0], q), glm::dot(s[1], q), glm::dot(s[2], q)};
}

bool finite(const std::vector<glm::mat3x4>& skin) {
    for (const auto& s : skin)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(s[r][c])) return false;
    return true;
}

TEST(bone_physics, a_horizontal_chain_falls_to_hang_down_with_its_lengths_kept) {
    arm a;
    bone_physics physics(2, a.animation, a.hierarchy);
    physics.set_gravity({0, -10, 0});
    physics.set_damping(0.9f);
    // A reference to the live positions, so the loop sees the state after each frame. Index 0 is
    // the end of the root at x = 1, index 1 the end of the tip at x = 1.5, index 2 the anchor at
    // the origin.
    const auto& particles = physics.system().current_positions();
    std::vector<glm::mat3x4> skin;
    // The frames are 1/30 apart, so the last one is at time 5, by which the chain has to be at
    // rest.
    for (int frame = 0; frame <= 150; ++frame) {
        skin = physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), float(frame) / 30.f, false, true);
        // Links keep the particles at their rest distances: 1 from the anchor, 0.5 further.
        EXPECT_NEAR(glm::length(particles[0] - particles[2]), 1.f, 1e-3f) << frame;
        EXPECT_NEAR(glm::length(particles[1] - particles[0]), 0.5f, 1e-3f) << frame;
    }
    // The points are given where they are in the construction pose: the joint at x = 1 belongs to
    // the root's matrix, the free end at x = 1.5 to the tip's.
    const glm::vec3 elbow = apply(skin[0], {1, 0, 0});
    const glm::vec3 hand = apply(skin[1], {1.5f, 0, 0});
    EXPECT_NEAR(glm::length(elbow), 1.f, 1e-3f);
    EXPECT_NEAR(glm::length(hand - elbow), 0.5f, 1e-3f);
    // A dot product of unit vectors above the cosine of one degree, about 0.99985, means that they
    // are less than one degree apart.
    const float one_degree = std::cos(glm::radians(1.f));
    EXPECT_GT(glm::dot(glm::normalize(elbow), glm::vec3(0, -1, 0)), one_degree) << elbow.x << " " << elbow.y;
    EXPECT_GT(glm::dot(glm::normalize(hand - elbow), glm::vec3(0, -1, 0)), one_degree);
}

TEST(bone_physics, pinned_bones_follow_the_transform_and_reset_starts_again) {
    arm a;
    bone_physics physics(2, a.animation, a.hierarchy);
    physics.set_gravity({0, -100, 0});
    // With an inverse mass of 0 on both bones, and on the anchor from the start, nothing is free
    // to move, so the strong gravity must have no effect.
    physics.set_inv_mass("root", 0.f);
    physics.set_inv_mass("tip", 0.f);
    const glm::mat4 t = glm::rotate(glm::translate(glm::mat4(1.f), glm::vec3(2, 3, 4)), 0.5f, glm::vec3(0, 1, 0));
    const auto& skin = physics.simulate(t, glm::quat(1, 0, 0, 0), 0.f, false, true);
    for (int frame = 1; frame < 30; ++frame) physics.simulate(t, glm::quat(1, 0, 0, 0), frame / 30.f, false, true);
    // The first two points lie on the chain's own axis, where a wrong roll about it would go
    // unnoticed. The third is off the axis and catches that.
    for (const glm::vec3 p : {glm::vec3(1, 0, 0), glm::vec3(1.5f, 0, 0), glm::vec3(0, 1, 0)}) {
        const glm::vec3 expected(t * glm::vec4(p, 1.f));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(apply(skin[0], p)[k], expected[k], 1e-5f);
            EXPECT_NEAR(apply(skin[1], p)[k], expected[k], 1e-5f);
        }
    }

    // A free tip falls; reset puts it back at rest on the next frame.
    physics.set_inv_mass("tip", 1.f);
    for (int frame = 30; frame < 60; ++frame) physics.simulate(t, glm::quat(1, 0, 0, 0), frame / 30.f, false, true);
    // The free end is at (1.5, 0, 0) at rest, carried along by the transform.
    const glm::vec3 rest_tip(t * glm::vec4(1.5f, 0, 0, 1));
    EXPECT_GT(glm::length(physics.system().current_positions()[1] - rest_tip), 0.1f);
    physics.reset();
    // Without gravity the first frame after the reset adds no motion, so the tip can be compared
    // with its rest position. Time also goes back to 0 here, which the reset must allow.
    physics.set_gravity({0, 0, 0});
    physics.simulate(t, glm::quat(1, 0, 0, 0), 0.f, false, true);
    EXPECT_LT(glm::length(physics.system().current_positions()[1] - rest_tip), 1e-5f);
    EXPECT_EQ(physics.system().last_tick_, 0u);
}

TEST(bone_physics, model_space_is_the_inverse_transform_of_simulation_space) {
    arm a;
    // Two instances, because a simulated frame moves the particles on: calling one instance twice
    // would compare different states.
    bone_physics with_flag(2, a.animation, a.hierarchy);
    bone_physics without(2, a.animation, a.hierarchy);
    const glm::mat4 t = glm::rotate(glm::translate(glm::mat4(1.f), glm::vec3(5, -2, 1)), 0.8f, glm::vec3(1, 1, 0));
    const glm::mat4 inverse = glm::inverse(t);
    for (int frame = 0; frame < 10; ++frame) {
        const auto& m = with_flag.simulate(t, glm::quat(1, 0, 0, 0), frame / 30.f, true, true);
        const auto& w = without.simulate(t, glm::quat(1, 0, 0, 0), frame / 30.f, false, true);
        for (int b = 0; b < 2; ++b) {
            glm::mat4 full(1.f);
            // Turns the stored rows into glm's columns. The fourth row keeps the 0, 0, 0, 1 of the
            // identity, which makes the matrix ready for the product below.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) full[c][r] = w[b][r][c];
            const glm::mat4 expected = inverse * full;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) EXPECT_NEAR(m[b][r][c], expected[c][r], 1e-5f) << b << r << c;
        }
    }
}

TEST(bone_physics, degenerate_inputs_never_give_non_finite_matrices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct fixture {
        const char* name;
        std::function<void(bone_physics&)> setup;
    } cases[] = {
        {"tip on its pivot", [](bone_physics&) {}},
        {"particle at a sphere's centre",
         [](bone_physics& p) {
             // This is the rest position of the tip's particle, 1 + 0.5 * (1 - 0) along x, so
             // there is no direction in which to push it out.
             p.set_sphere_collider(0, {1.5f, 0, 0}, 1.f);
         }},
        {"non-finite settings",
         [&](bone_physics& p) {
             // Each of these five calls has a NaN or infinite value and must be refused with one
             // log entry, leaving the earlier setting in place.
             p.set_gravity({nan, 0, 0});
             p.set_damping(inf);
             p.set_inv_mass("tip", nan);
             p.set_sphere_collider(0, {0, nan, 0}, 1.f);
             p.set_sphere_collider(1, {0, 0, 0}, inf);
             p.set_constraint("root", "tip", nan);
         }},
        {"gravity straight along the chain",
         [](bone_physics& p) {
             // The pull is parallel to the links and has no sideways part that would make the
             // chain swing.
             p.set_gravity({50, 0, 0});
         }},
    };
    for (const auto& c : cases) {
        arm a;
        // Must happen before the construction below, which takes the rest positions from the keys.
        // With the tip on the root, the links have zero length.
        if (std::string(c.name) == "tip on its pivot") a.animation.keys_[1] = key_at(0, 0, 0);
        bone_physics physics(2, a.animation, a.hierarchy);
        vnt::test::log_recording log;
        c.setup(physics);
        // The rotation flips by half a turn from frame to frame, the hardest case for finding a
        // turning axis, since opposite directions do not determine one.
        const glm::quat spin = glm::angleAxis(3.14159265f, glm::vec3(0, 0, 1));
        for (int frame = 0; frame < 100; ++frame)
            ASSERT_TRUE(finite(
                physics.simulate(glm::mat4(1.f), frame % 2 ? spin : glm::quat(1, 0, 0, 0), frame / 30.f, false, true)))
                << c.name << " frame " << frame;
        for (const auto& p : physics.system().current_positions())
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.name;
        if (std::string(c.name) == "non-finite settings") {
            EXPECT_EQ(log.entries("bone_physics").size(), 5u); // one per setter
            const auto j = physics.to_json();
            // The defaults are still there: gravity (0, -1, 0), inverse mass 1, no spheres and no
            // constraints.
            EXPECT_EQ(j["gravity"], nlohmann::json::array({0.0, -1.0, 0.0}));
            EXPECT_EQ(j["bones"]["tip"], 1.0);
            EXPECT_FALSE(j.contains("spheres"));
            EXPECT_FALSE(j.contains("constraints"));
        }
    }
}

// Bones named after the body pose: Hips (root) -> LeftArm -> LeftForeArm -> Tail, one unit apart.
struct body {
    body() {
        animation.frames_size_ = 1;
        // Added up along the parents, the bones stand at (0, 0, 0), (1, 0, 0), (2, 0, 0) and (2,
        // 1, 0).
        animation.keys_ = {key_at(0, 0, 0), key_at(1, 0, 0), key_at(1, 0, 0), key_at(0, 1, 0)};
        hierarchy.parent_indices_ = {0, 0, 1, 2};
        hierarchy.bone_matrices_.assign(4, glm::mat4(1.f));
        hierarchy.bone_names_ = {"Hips", "LeftArm", "LeftForeArm", "Tail"};
        // The body frame is the identity: up from Root to Neck is +y, the hips lie along x.
        points.assign(39 * 3, 0.f);
        set(36, {0, 1, 0});
        set(23, {1, 0, 0});
        set(24, {-1, 0, 0});
        set(11, {1, 0, 0});
        set(13, {1, 1, 0});
    }
    // The points are a flat array with three floats each, so point 13 starts at element 39.
    void set(int k, const glm::vec3& p) {
        for (int c = 0; c < 3; ++c) points[std::size_t(3 * k + c)] = p[c];
    }
    skm::animation animation;
    skm::hierarchy hierarchy;
    std::vector<float> points;
};

glm::vec3 translation(const glm::mat3x4& s) { return {s[0][3], s[1][3], s[2][3]}; }
// The first column of the rotation, which is where the bone's own x axis points.
glm::vec3 x_axis(const glm::mat3x4& s) { return {s[0][0], s[1][0], s[2][0]}; }

TEST(bone_physics, pose_points_place_the_named_bones) {
    body b;
    bone_physics physics(4, b.animation, b.hierarchy);
    physics.set_pose_points(b.points.data(), 39);
    // The simulation is off, so the matrices show the pose placed by the points alone. The inverse
    // binds are identities, so a matrix is the bone's own placement.
    const auto skin = physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f, false, false);
    const auto near = [](const glm::vec3& a, const glm::vec3& e) { return glm::length(a - e) < 1e-5f; };
    // LeftForeArm moves to point 13 and its parent turns to point at it.
    EXPECT_TRUE(near(translation(skin[2]), {1, 1, 0}));
    EXPECT_TRUE(near(translation(skin[1]), {1, 0, 0}));
    // The forearm used to lie along x from the arm and is now at (1, 1, 0), straight above it, so
    // the arm's x axis has turned to y.
    EXPECT_TRUE(near(x_axis(skin[1]), {0, 1, 0}));
    // The forearm keeps the rotation its parent had before the turn; Tail, not among the 39, keeps
    // its pose relative to it.
    EXPECT_TRUE(near(x_axis(skin[2]), {1, 0, 0}));
    // The tail's offset of (0, 1, 0) is added to the forearm's new place at (1, 1, 0).
    EXPECT_TRUE(near(translation(skin[3]), {1, 2, 0}));
    EXPECT_TRUE(near(translation(skin[0]), {0, 0, 0}));
}

TEST(bone_physics, pose_points_too_few_or_degenerate_keep_the_last_pose) {
    body b;
    bone_physics physics(4, b.animation, b.hierarchy);
    vnt::test::log_recording log;
    // One point too few: both calls are ignored, and the repeated one adds no second log entry.
    physics.set_pose_points(b.points.data(), 38);
    physics.set_pose_points(b.points.data(), 38);
    EXPECT_EQ(log.entries("bone_physics").size(), 1u);
    auto skin = physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f, false, false);
    EXPECT_EQ(translation(skin[2]), glm::vec3(2, 0, 0)); // the construction pose

    physics.set_pose_points(b.points.data(), 39);
    const auto posed = physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f, false, false);
    std::vector<float> together(39 * 3, 0.5f); // every point in one place
    // The hips become (0, 2, 0) and (0, 0, 0), so the line between them is parallel to the up
    // direction and the two cannot span a body frame.
    std::vector<float> hips_along_up = b.points;
    hips_along_up[3 * 23 + 0] = 0.f;
    hips_along_up[3 * 23 + 1] = 2.f;
    hips_along_up[3 * 24 + 0] = 0.f;
    std::vector<float> not_finite = b.points;
    // One bad coordinate in one point is enough for the whole set to be refused.
    not_finite[3 * 13] = std::numeric_limits<float>::quiet_NaN();
    for (const std::vector<float>* points : {&together, &hips_along_up, &not_finite}) {
        physics.set_pose_points(points->data(), 39);
        skin = physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f, false, false);
        // Compared exactly: a refused set must leave the last good pose untouched, not merely
        // close to it.
        EXPECT_EQ(skin, posed);
    }
    // A matched bone on its parent's position has no direction to turn toward.
    std::vector<float> on_parent = b.points;
    // Point 13 places the forearm and point 11 its parent, so the direction between them becomes
    // zero. The result is required only to be finite.
    for (int c = 0; c < 3; ++c) on_parent[std::size_t(3 * 13 + c)] = on_parent[std::size_t(3 * 11 + c)];
    physics.set_pose_points(on_parent.data(), 39);
    EXPECT_TRUE(finite(physics.simulate(glm::mat4(1.f), glm::quat(1, 0, 0, 0), 0.f, false, false)));
}

TEST(bone_physics, construction_checks_the_hierarchy) {
    chain c;
    vnt::test::capture_stderr err;
    skm::hierarchy empty;
    EXPECT_THROW(bone_physics(3, c.animation, empty), std::logic_error);
    // Bone 1 names bone 2 as its parent, which comes after it. A parent must come before its
    // child; equality is allowed because the root is its own parent.
    c.hierarchy.parent_indices_ = {0, 2, 1};
    try {
        bone_physics physics(3, c.animation, c.hierarchy);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("parent_idx <= i"), std::string::npos) << e.what();
    }
}

} // namespace
