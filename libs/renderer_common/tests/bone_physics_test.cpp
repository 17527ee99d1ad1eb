#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <glm/ext/matrix_transform.hpp>

#include "vnt/renderer_common/bone_physics.hpp"
#include "vnt/test/capture.hpp"
#include "vnt/test/log_recording.hpp"

namespace {

using namespace vnt;

skm::bone_key key_at(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

// root at the origin, A one unit up from it, B one unit further up.
struct chain {
    chain() {
        animation.frames_size_ = 1;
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
    EXPECT_EQ(physics.particle_names(), names);
    const auto& rest = physics.rest_positions();
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[0], glm::vec3(0, 1, 0));    // at A
    EXPECT_EQ(rest[1], glm::vec3(0, 2, 0));    // at B
    EXPECT_EQ(rest[2], glm::vec3(0, 2.5f, 0)); // B + 0.5 (B - A)
    EXPECT_EQ(rest[3], glm::vec3(0, 0, 0));    // the anchor at the root
    EXPECT_EQ(physics.particle_parents(), (std::vector<uint16_t>{3, 0, 1, 3}));
    EXPECT_EQ(physics.hierarchy_links_count(), 3u);
}

TEST(bone_physics, json_of_a_fresh_instance_and_after_settings) {
    chain c;
    bone_physics physics(3, c.animation, c.hierarchy);
    auto j = physics.to_json();
    EXPECT_EQ(j["bones"], nlohmann::json({{"A", 1.0}, {"B", 1.0}, {"root", 1.0}, {"~root", 0.0}}));
    EXPECT_EQ(j["gravity"], nlohmann::json::array({0.0, -1.0, 0.0}));
    EXPECT_EQ(j["damping"].get<double>(), double(0.99f));
    EXPECT_FALSE(j.contains("spheres"));
    EXPECT_FALSE(j.contains("constraints"));

    physics.set_inv_mass("~root", 0.5f);
    physics.set_inv_mass("nobody", 0.25f);
    physics.set_constraint("A", "B", 0.3f);
    physics.set_constraint("root", "B", 5.f);
    physics.set_constraint("root", "nobody", 1.f);
    physics.set_sphere_collider(3, {1, 2, 3}, 4.f);
    j = physics.to_json();
    EXPECT_EQ(j["bones"]["~root"].get<double>(), 0.5);
    ASSERT_EQ(j["constraints"].size(), 2u);
    EXPECT_EQ(j["constraints"][0], nlohmann::json({{"from", "A"}, {"to", "B"}, {"length", double(0.3f)}}));
    EXPECT_EQ(j["constraints"][1], nlohmann::json({{"from", "root"}, {"to", "B"}, {"length", 1.0}}));
    ASSERT_EQ(j["spheres"].size(), 4u);
    EXPECT_EQ(j["spheres"][0]["radius"].get<double>(), 0.0);
    EXPECT_EQ(j["spheres"][3], nlohmann::json({{"center", {{"x", 1.0}, {"y", 2.0}, {"z", 3.0}}}, {"radius", 4.0}}));
}

TEST(bone_physics, sphere_indices_above_255_are_refused) {
    chain c;
    bone_physics physics(3, c.animation, c.hierarchy);
    physics.set_sphere_collider(255, {0, 0, 0}, 1.f);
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

TEST(bone_physics, the_output_is_the_construction_pose_and_says_so_once) {
    chain c;
    c.hierarchy.bone_matrices_[2] = glm::translate(glm::mat4(1.f), glm::vec3(0, -2, 0)); // B's inverse bind
    bone_physics physics(3, c.animation, c.hierarchy);
    vnt::test::log_recording log;
    const glm::mat4 model_view = glm::translate(glm::mat4(1.f), glm::vec3(5, 0, 0));
    const auto& skin = physics.simulate(model_view, glm::quat(1, 0, 0, 0), 1.f, false, true);
    ASSERT_EQ(skin.size(), 3u);
    // G[B] = translate(0, 2, 0); times its inverse bind gives the identity.
    for (int r = 0; r < 3; ++r) EXPECT_EQ(skin[2][r], glm::vec4(r == 0, r == 1, r == 2, 0)) << r;
    EXPECT_EQ(skin[1][1][3], 1.f); // A: translation y 1
    physics.simulate(model_view, glm::quat(1, 0, 0, 0), 2.f, false, true);
    const float pose[6] = {1, 2, 3, 4, 5, 6};
    physics.set_pose_points(pose, 2);
    EXPECT_EQ(physics.pose_points().size(), 2u);
    EXPECT_EQ(log.entries("bone_physics").size(), 1u);

    // In model-view space every row, as a column vector, is taken through the inverse transform: A's
    // row (0, 1, 0, 1) becomes (-5, 1, 0, 1).
    const auto& mv = physics.simulate(model_view, glm::quat(1, 0, 0, 0), 3.f, true, false);
    EXPECT_EQ(mv[1][1], glm::vec4(-5, 1, 0, 1));
}

TEST(bone_physics, construction_checks_the_hierarchy) {
    chain c;
    vnt::test::capture_stderr err;
    skm::hierarchy empty;
    EXPECT_THROW(bone_physics(3, c.animation, empty), std::logic_error);
    c.hierarchy.parent_indices_ = {0, 2, 1};
    try {
        bone_physics physics(3, c.animation, c.hierarchy);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("parent_idx <= i"), std::string::npos) << e.what();
    }
}

} // namespace
